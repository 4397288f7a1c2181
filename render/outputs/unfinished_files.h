// The files an output is written as before it is complete: each under a
// temporary name in the output's own folder (so that the rename that puts
// it in place stays on one file system), known to the handler of SIGINT and
// SIGTERM, which removes them all. An interrupted or failed run thus leaves
// what was at the output's names as it was.
#pragma once

#include <string>

namespace velkor::render {

// The temporary name of `path` for this process: PATH.PID.part, beside it.
std::string UnfinishedName(const std::string& path);

// A message about unfinished files in the user's words: every temporary
// name as the name it stands for (GDAL names the files it was given).
std::string InFinishedNames(std::string text);

// One file being written under its temporary name. Known to the signal
// handler from construction (before the file exists) until it is put in
// place or removed; the destructor removes it if neither happened.
class UnfinishedFile {
 public:
  UnfinishedFile() = default;
  explicit UnfinishedFile(std::string path);
  UnfinishedFile(const UnfinishedFile&) = delete;
  UnfinishedFile& operator=(const UnfinishedFile&) = delete;
  ~UnfinishedFile();

  const std::string& path() const { return path_; }
  bool empty() const { return path_.empty(); }

  // Removes the file, if it exists, and forgets it.
  void Remove();
  // Renames it to `to`, replacing what is there; false with one line in
  // error, and the file still known (Remove takes it), otherwise.
  bool PutInPlace(const std::string& to, std::string& error);

 private:
  void Forget();
  std::string path_;
  int slot_ = -1;
};

// Between these, the renames that put a finished output in place: a signal
// that comes meanwhile waits until the last one, then ends the run saying
// that the output was written in full.
void BeginPuttingInPlace();
void EndPuttingInPlace();

// SIGINT and SIGTERM remove every unfinished file, print
// "TOOL: interrupted: OUTPUT was not written (what was there is as it was)"
// and exit with 128 plus the signal's number. Once per process.
void RemoveUnfinishedFilesOnSignal(const std::string& tool, const std::string& output);

}  // namespace velkor::render
