// Opens each page in headless Chromium (Debian's, through puppeteer-core,
// which downloads no browser), waits until the page says its map library
// reported the map rendered (window.velkorRendered), and saves a
// screenshot of the map.
//
// Usage: node render_pages.js JOBS.json
//   JOBS.json: [{"url": "file:///...", "out": "/.../shot.png"}, ...]
'use strict';
const fs = require('fs');
const puppeteer = require('puppeteer-core');

async function main() {
  const jobs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    // WebGL through SwiftShader, on a machine without a GPU.
    args: ['--no-sandbox', '--enable-unsafe-swiftshader', '--use-angle=swiftshader',
           '--disable-background-networking', '--disable-component-update',
           '--allow-file-access-from-files'],
  });
  let failed = 0;
  try {
    for (const job of jobs) {
      const page = await browser.newPage();
      await page.setViewport({ width: 512, height: 512, deviceScaleFactor: 1 });
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      try {
        await page.goto(job.url);
        await page.waitForFunction('window.velkorRendered === true', { timeout: 60000 });
        const map = await page.$('#map');
        await map.screenshot({ path: job.out });
        console.log('rendered ' + job.out);
      } catch (e) {
        failed++;
        console.log('failed ' + job.url + ': ' + e + (errors.length ? ' ' + errors.join('; ') : ''));
      }
      await page.close();
    }
  } finally {
    await browser.close();
  }
  process.exit(failed ? 1 : 0);
}

main();
