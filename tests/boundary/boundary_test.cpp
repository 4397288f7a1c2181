// A host's view: the shipped shared library opened by path and driven
// through its five exports only. What these tests see, the viewer sees.
#include "plugin/velkor_data.h"

#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "build_settings.h"
#include "c_header_layout.h"
#include "fake_host.h"
#include "loaded_plugin.h"
#include "request_head.h"

namespace velkor::testing {
namespace {

// A small rectangle in Central Europe, well inside the provider's coverage.
DataRequestRecord Head(std::int32_t layerId) {
  return RequestHead(layerId, 12, 16, 16, {15.0, 50.0, 15.01, 50.01});
}

bool LoadedAlready() {
  void* const handle =
      dlopen(LoadedPlugin::BuiltPluginPath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

class BoundaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts from a freshly loaded library: the last one unloaded it.
    ASSERT_TRUE(freshLoad) << "the library survived dlclose; its state leaks between tests";
    ASSERT_TRUE(plugin.error().empty()) << plugin.error();
  }

  void InstallHost() { host.Install(plugin.DataSetDownloadCallback, plugin.DataSetEventCallback); }

  // A batch the library handed over for a "sat" layer under layerId, with
  // the completion it came with.
  FakeHost::Batch AcceptedBatch(std::int32_t layerId) {
    InstallHost();
    EXPECT_TRUE(plugin.DataInitLayer(u"sat", layerId));
    const DataRequestRecord request = Head(layerId);
    EXPECT_EQ(plugin.DataRequest(&request), VELKOR_URLS_READY);
    const auto batches = host.Batches();
    EXPECT_EQ(batches.size(), 1u);
    return batches.empty() ? FakeHost::Batch{} : batches[0];
  }

  const bool freshLoad = !LoadedAlready();
  LoadedPlugin plugin;
  FakeHost host;
};

std::u16string Text(const char16_t* text) { return text == nullptr ? u"(null)" : text; }

TEST_F(BoundaryTest, DescriptorIsOneStaticRecordWithTheFixedValues) {
  const PluginInfo* const first = plugin.QuelPluginInfo();
  const PluginInfo* const second = plugin.QuelPluginInfo();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(second, first);
  EXPECT_EQ(Text(first->pluginType), u"DataPlugin");
  EXPECT_EQ(Text(first->shortName), u"Dastel Data Plugin");
  EXPECT_EQ(Text(first->longName), u"Dastel Data Plugin for Quelmar");
  EXPECT_EQ(Text(first->company), settings::kCompany);
  EXPECT_EQ(Text(first->webAddress), settings::kWebAddress);
  EXPECT_EQ(Text(first->email), settings::kEmail);
  EXPECT_EQ(Text(first->copyright), settings::kCopyright);
  EXPECT_EQ(first->infoValue, 2);
  EXPECT_EQ(first->reserved1, 0);
  EXPECT_EQ(first->reserved2, 0);
}

TEST_F(BoundaryTest, HostStatusIsForwardedWithTheZeroImage) {
  const FakeHost::Batch batch = AcceptedBatch(1);
  ASSERT_NE(batch.completion, nullptr);
  EXPECT_EQ(batch.request.extensionWord1, 1);
  EXPECT_EQ(batch.request.extensionWord2, 2);

  DataRequestRecord back = batch.request;
  back.images = nullptr;
  back.imageCount = 0;
  DataRequestRecord unknown = Head(99);
  batch.completion(7, &back);
  batch.completion(3, &unknown);          // forwarded without looking up the id
  batch.completion(VELKOR_OK, &unknown);  // nothing to report
  batch.completion(VELKOR_OK, nullptr);
  batch.completion(5, nullptr);

  const auto events = host.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].result, 7);
  EXPECT_EQ(events[0].request, &back);
  EXPECT_TRUE(IsZeroImage(events[0].image));
  EXPECT_EQ(events[1].result, 3);
  EXPECT_EQ(events[1].request, &unknown);
  EXPECT_TRUE(IsZeroImage(events[1].image));
}

TEST_F(BoundaryTest, CallbacksWrittenInCWork) {
  plugin.DataSetDownloadCallback(velkor_c_download_callback, nullptr);
  plugin.DataSetEventCallback(velkor_c_event_callback, nullptr);
  ASSERT_TRUE(plugin.DataInitLayer(u"Map", 1));
  const DataRequestRecord request = Head(1);
  EXPECT_EQ(plugin.DataRequest(&request), VELKOR_URLS_READY);
}

// The header as a C compiler lays it out is the header as C++ lays it out,
// field by field in the header's order; the head is 64 bytes on every
// target. (32-bit builds also check every offset in the header itself.)
template <std::size_t N>
void ExpectLayout(const char* record, const std::size_t (&cxx)[N], const std::size_t (&c)[N]) {
  SCOPED_TRACE(record);
  for (std::size_t i = 0; i < N; ++i) EXPECT_EQ(c[i], cxx[i]) << "entry " << i;
  for (std::size_t i = 2; i < N; ++i) EXPECT_LT(cxx[i - 1], cxx[i]) << "field " << i - 1;
  EXPECT_LT(cxx[N - 1], cxx[0]) << "last field inside the record";
}

TEST(HeaderLayout, FieldOrderIsKeptAndCAgreesWithCxx) {
  const std::size_t info[] = {sizeof(PluginInfo),
                              offsetof(PluginInfo, pluginType),
                              offsetof(PluginInfo, shortName),
                              offsetof(PluginInfo, longName),
                              offsetof(PluginInfo, company),
                              offsetof(PluginInfo, webAddress),
                              offsetof(PluginInfo, email),
                              offsetof(PluginInfo, copyright),
                              offsetof(PluginInfo, infoValue),
                              offsetof(PluginInfo, reserved1),
                              offsetof(PluginInfo, reserved2)};
  ExpectLayout("PluginInfo", info, velkor_c_plugin_info_layout);

  const std::size_t image[] = {sizeof(ImageBuffer),           offsetof(ImageBuffer, data),
                               offsetof(ImageBuffer, size),   offsetof(ImageBuffer, width),
                               offsetof(ImageBuffer, height), offsetof(ImageBuffer, bytesPerPixel),
                               offsetof(ImageBuffer, spare)};
  ExpectLayout("ImageBuffer", image, velkor_c_image_buffer_layout);

  // The unions' two names share their place; leave the second of each out
  // of the order check.
  const std::size_t request[] = {sizeof(DataRequestRecord),
                                 offsetof(DataRequestRecord, zoom),
                                 offsetof(DataRequestRecord, hostWords),
                                 offsetof(DataRequestRecord, layerId),
                                 offsetof(DataRequestRecord, width),
                                 offsetof(DataRequestRecord, height),
                                 offsetof(DataRequestRecord, south),
                                 offsetof(DataRequestRecord, west),
                                 offsetof(DataRequestRecord, north),
                                 offsetof(DataRequestRecord, east),
                                 offsetof(DataRequestRecord, urlArray),
                                 offsetof(DataRequestRecord, urlCount),
                                 offsetof(DataRequestRecord, extensionWord1),
                                 offsetof(DataRequestRecord, extensionWord2)};
  const std::size_t* const c = velkor_c_request_layout;
  const std::size_t cRequest[] = {c[0], c[1], c[2], c[3],  c[4],  c[5],  c[6],
                                  c[7], c[8], c[9], c[10], c[12], c[14], c[15]};
  ExpectLayout("DataRequestRecord", request, cRequest);
  EXPECT_EQ(c[11], c[10]) << "images shares urlArray's place";
  EXPECT_EQ(c[13], c[12]) << "imageCount shares urlCount's place";
  EXPECT_EQ(offsetof(DataRequestRecord, urlArray), 64u) << "the head is 64 bytes";
  EXPECT_EQ(sizeof(DataRequestRecord::hostWords), 16u);
}

}  // namespace
}  // namespace velkor::testing
