// The compression side of the stand-in host: foundation values and preferences, session
// options, frame options, source and encoded frames with the session's callbacks, multipass
// storage and the component services the compressor opens with.
#include "host/compression.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/component.h"
#include "host/pixel_buffer.h"
#include "host/plist.h"

namespace zx::host {
namespace {

// The live object count taken here is compared again after the containers are gone, so a lost or
// doubled release would show up as a difference.
TEST(Foundation, ContainersRetainWhatTheyHoldAndReleaseItOnce) {
    const int32_t before = WQLiveObjectCount();
    WQRef dict = WQDictionaryCreateMutable();
    WQRef array = WQArrayCreateMutable();
    const int32_t seven = 7;
    const double gamma = 2.2;
    WQRef a = WQNumberCreate(WQNumberType::kSInt32, &seven);
    WQRef b = WQNumberCreate(WQNumberType::kFloat64, &gamma);
    WQArrayAppendValue(array, a);
    WQDictionaryAddValue(dict, "list", array);
    WQDictionaryAddValue(dict, "gamma", b);
    WQDictionaryAddValue(dict, "gamma", a);  // an existing key keeps its value
    // One reference belongs to the creator and one to the array. The refused second add of "gamma"
    // must not have retained the number, or this would be 3.
    EXPECT_EQ(WQGetRetainCount(a), 2);
    // After these three releases the objects live only through the containers, and the reads below
    // depend on that.
    WQRelease(a);
    WQRelease(b);
    WQRelease(array);
    double g = 0;
    EXPECT_TRUE(WQNumberGetValue(WQDictionaryGetValue(dict, "gamma"), WQNumberType::kFloat64, &g));
    EXPECT_EQ(g, 2.2);
    int32_t v = 0;
    EXPECT_TRUE(WQNumberGetValue(WQArrayGetValueAtIndex(WQDictionaryGetValue(dict, "list"), 0),
                                 WQNumberType::kSInt32, &v));
    EXPECT_EQ(v, 7);
    // The list holds one value, so index 1 is past its end and gives null.
    EXPECT_EQ(WQArrayGetValueAtIndex(WQDictionaryGetValue(dict, "list"), 1), nullptr);
    // This one release must cascade: the dictionary lets go of the array and gamma, and the array
    // lets go of the number 7.
    WQRelease(dict);
    EXPECT_EQ(WQLiveObjectCount(), before);

    // With 2, the first create still works and the second returns null.
    WQFailCreateAfterForTest(2);
    WQRef first = WQStringCreate("x");
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(WQStringCreate("y"), nullptr);
    // Switches the injected failure off again so that it cannot reach later creates or other
    // tests.
    WQFailCreateAfterForTest(0);
    WQRelease(first);
    EXPECT_EQ(WQLiveObjectCount(), before);
}

// The capacity is 8 bytes. After the first two writes the data is 4 bytes long, and the refused
// calls must leave it that way.
TEST(Foundation, DataReplaceClipsAndRespectsCapacity) {
    WQRef d = WQDataCreateMutable(8);
    WQDataReplaceBytes(d, 0, 0, "abcdef", 6);
    // Only 4 bytes follow offset 2, so the 100 is cut to 4: "cdef" goes, "XY" comes in, and "abXY"
    // remains.
    WQDataReplaceBytes(d, 2, 100, "XY", 2);  // the replaced range is clipped to the data
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(WQDataGetBytePtr(d)), WQDataGetLength(d)),
              "abXY");
    WQDataReplaceBytes(d, 9, 0, "Z", 1);       // past the end: nothing
    WQDataReplaceBytes(d, 4, 0, "123456", 6);  // beyond the capacity: nothing
    // A length of 9 is over the capacity of 8 and is ignored. The two replaces before it fail as
    // well: offset 9 is past the 4 bytes, and 4 + 6 = 10 does not fit.
    WQDataSetLength(d, 9);
    EXPECT_EQ(WQDataGetLength(d), 4u);
    // Growing from 4 to 6 must fill the new bytes with zero, which the check of byte 5 shows.
    WQDataSetLength(d, 6);
    EXPECT_EQ(WQDataGetBytePtr(d)[5], 0);
    WQRelease(d);
}

TEST(Foundation, PreferencesAreKeptPerDomain) {
    // The store is reached without a handle, so it is cleared before and after use to keep values
    // from passing between tests.
    PreferenceStoreClear();
    PreferenceStoreSet(kFrameworkPreferenceDomain, "H264_CompressorUsage", "Capture");
    // The same key in a second domain, set later, must not replace the first value.
    PreferenceStoreSet("other", "H264_CompressorUsage", "Quindle");
    WQRef v = WQPreferencesCopyAppValue("H264_CompressorUsage", kFrameworkPreferenceDomain);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(WQStringGetCString(v), "Capture");
    // The copy call hands its caller a reference, which has to be released here.
    WQRelease(v);
    EXPECT_EQ(WQPreferencesCopyAppValue("missing", kFrameworkPreferenceDomain), nullptr);
    PreferenceStoreClear();
    EXPECT_EQ(WQPreferencesCopyAppValue("H264_CompressorUsage", kFrameworkPreferenceDomain),
              nullptr);
}

TEST(SessionOptions, AbsentOptionsWriteNothing) {
    HostRef o = 0;
    ASSERT_EQ(ZXCompressionSessionOptionsCreate(&o), kNoErr);
    // A recognisable pattern: if the failed get wrote anything, the comparison after it would
    // notice.
    uint32_t value = 0xAAAAAAAA;
    EXPECT_EQ(ZXCompressionSessionOptionsGetProperty(o, kSessionOptionsClass, FourCC("qual"), 4,
                                                     &value, nullptr),
              -2195);
    EXPECT_EQ(value, 0xAAAAAAAAu);
    const uint32_t q = 512;
    ASSERT_EQ(
        ZXCompressionSessionOptionsSetProperty(o, kSessionOptionsClass, FourCC("qual"), 4, &q),
        kNoErr);
    // An unknown property class gives the same status on a set as an absent option gives on a get.
    EXPECT_EQ(ZXCompressionSessionOptionsSetProperty(o, FourCC("xxxx"), FourCC("qual"), 4, &q),
              -2195);
    // The second byte is a guard. The get is told the buffer holds 1 byte, so 0xEE must survive
    // there.
    uint8_t small[2] = {0xEE, 0xEE};
    uint32_t used = 0;
    // A short buffer receives only what it holds.
    EXPECT_EQ(ZXCompressionSessionOptionsGetProperty(o, kSessionOptionsClass, FourCC("qual"), 1,
                                                     small, &used),
              kNoErr);
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(small[1], 0xEE);
    // A new options object allows temporal compression until told otherwise.
    EXPECT_TRUE(ZXCompressionSessionOptionsGetAllowTemporalCompression(o));
    ZXCompressionSessionOptionsSetAllowTemporalCompression(o, false);
    EXPECT_FALSE(ZXCompressionSessionOptionsGetAllowTemporalCompression(o));
    // Retain returns the same reference and adds a second owner. The first release below therefore
    // leaves the object usable, and the one after it ends its life.
    EXPECT_EQ(ZXCompressionSessionOptionsRetain(o), o);
    ZXCompressionSessionOptionsRelease(o);
    EXPECT_EQ(ZXCompressionSessionOptionsGetProperty(o, kSessionOptionsClass, FourCC("qual"), 4,
                                                     &value, nullptr),
              kNoErr);
    ZXCompressionSessionOptionsRelease(o);
    // A reference whose object is gone must be answered with kParamErr, not with the old value.
    EXPECT_EQ(ZXCompressionSessionOptionsGetProperty(o, kSessionOptionsClass, FourCC("qual"), 4,
                                                     &value, nullptr),
              kParamErr);
}

// Collects what the session reports through its callbacks. Frames are held as byte copies, sources
// and drops as bare references without a retain.
struct SessionLog {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<HostRef> sources;
    std::vector<HostRef> dropped;
};

// The user pointer is the one given in the callbacks struct. The bytes are copied out at once,
// since the test releases the frame before it looks at the log.
HostStatus LogEmit(void* user, HostRef frame, HostRef source) {
    auto* log = static_cast<SessionLog*>(user);
    const uint8_t* p = ZXEncodedFrameGetDataPtr(frame);
    log->frames.emplace_back(p, p + ZXEncodedFrameGetDataSize(frame));
    log->sources.push_back(source);
    return kNoErr;
}

void LogDrop(void* user, HostRef source) {
    static_cast<SessionLog*>(user)->dropped.push_back(source);
}

TEST(CompressionSession, EncodedFramesKeepTheirSizeWithinCapacity) {
    SessionLog log;
    // The session gets a pointer to the log, so the log must outlive the last emit or drop call.
    const ZXCompressionSessionCallbacks callbacks{&log, LogEmit, LogDrop};
    HostRef session = 0, buffer = 0, source = 0, frame = 0;
    ASSERT_EQ(ZXCompressionSessionCreate(&callbacks, &session), kNoErr);
    ASSERT_EQ(YJPixelBufferCreate(32, 16, kPixelFormat2vuy, 0, 0, &buffer), kNoErr);
    ASSERT_EQ(ZXCompressorSourceFrameCreate(buffer, 3000, 1000, 30000, 0, &source), kNoErr);
    int64_t ts = 0, duration = 0;
    int32_t scale = 0;
    ASSERT_EQ(ZXCompressorSourceFrameGetDisplayTimeStampAndDuration(source, &ts, &duration, &scale),
              kNoErr);
    EXPECT_EQ(ts, 3000);
    EXPECT_EQ(duration, 1000);
    EXPECT_EQ(scale, 30000);
    EXPECT_EQ(ZXCompressorSourceFrameGetPixelBuffer(source), buffer);

    // A frame with no capacity is refused; the next call asks for 8 bytes, which become the upper
    // limit for the data size.
    EXPECT_EQ(ZXEncodedFrameCreateMutable(session, source, 0, &frame), kParamErr);
    ASSERT_EQ(ZXEncodedFrameCreateMutable(session, source, 8, &frame), kNoErr);
    std::memcpy(ZXEncodedFrameGetDataPtr(frame), "12345678", 8);
    EXPECT_EQ(ZXEncodedFrameSetDataSize(frame, 9), kParamErr);
    // Shortens the frame to 5 of its 8 bytes, so the callback must see "12345" only. The refused 9
    // before it must not have changed anything.
    EXPECT_EQ(ZXEncodedFrameSetDataSize(frame, 5), kNoErr);
    // A count of 2 is refused before the callback runs: the log holds one frame at the end, from
    // the emit that follows.
    EXPECT_EQ(ZXCompressorSessionEmitEncodedFrame(session, frame, 2, source), kParamErr);
    EXPECT_EQ(ZXCompressorSessionEmitEncodedFrame(session, frame, 1, source), kNoErr);
    EXPECT_EQ(ZXCompressorSessionDropFrame(session, source), kNoErr);
    ZXEncodedFrameRelease(frame);
    ASSERT_EQ(log.frames.size(), 1u);
    EXPECT_EQ(log.frames[0], std::vector<uint8_t>({'1', '2', '3', '4', '5'}));
    EXPECT_EQ(log.sources[0], source);
    EXPECT_EQ(log.dropped, std::vector<HostRef>{source});

    // Creation gave one reference and this adds another, hence 2. After two releases the query
    // answers 0 for a source that no longer exists.
    EXPECT_EQ(ZXCompressorSourceFrameRetain(source), source);
    EXPECT_EQ(ZXCompressorSourceFrameGetRetainCountForTest(source), 2);
    ZXCompressorSourceFrameRelease(source);
    ZXCompressorSourceFrameRelease(source);
    EXPECT_EQ(ZXCompressorSourceFrameGetRetainCountForTest(source), 0);
    YJPixelBufferRelease(buffer);
    ZXCompressionSessionRelease(session);
}

TEST(MultiPassStorage, RecordsAreKeyedByTimeStampAndIndex) {
    HostRef storage = 0;
    ASSERT_EQ(ZXMultiPassStorageCreate(&storage), kNoErr);
    // Capacity 0 sets no limit here, unlike the 8 in the data test: three bytes fit into it
    // straight away.
    WQRef data = WQDataCreateMutable(0);
    WQDataReplaceBytes(data, 0, 0, "abc", 3);
    ASSERT_EQ(ZXMultiPassStorageSetDataAtTimeStamp(storage, -1, 0, data), kNoErr);
    // Turns the same object into "de" after it was stored. Reading "abc" back at index 0 shows
    // that the storage kept its own copy.
    WQDataReplaceBytes(data, 0, 3, "de", 2);
    ASSERT_EQ(ZXMultiPassStorageSetDataAtTimeStamp(storage, -1, 1, data), kNoErr);
    WQRelease(data);
    WQRef out = nullptr;
    ASSERT_EQ(ZXMultiPassStorageCopyDataAtTimeStamp(storage, -1, 0, &out), kNoErr);
    EXPECT_EQ(WQDataGetLength(out), 3u);
    EXPECT_EQ(std::memcmp(WQDataGetBytePtr(out), "abc", 3), 0);
    WQRelease(out);
    // 0xFFFFFFFF equals -1 when cut to 32 bits. Not finding it proves that the whole 64-bit time
    // stamp is the key.
    EXPECT_EQ(ZXMultiPassStorageCopyDataAtTimeStamp(storage, 0xFFFFFFFFll, 0, &out), kNotFoundErr);
    // The pointer still held the released object from before, so a failed copy has to set it to
    // null.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ZXMultiPassStorageGetRecordCount(storage), 2u);
    ZXMultiPassStorageRelease(storage);
}

TEST(ComponentServices, InstanceStorageInfoAndTheBaseCodec) {
    const int32_t before = ZXLiveComponentCount();
    const ZXComponentDescription d{kImageCompressorType, FourCC("avc1"), FourCC("zorv"), 0, 0};
    HostRef self = ZXNewComponentInstance(d);
    ASSERT_NE(self, 0u);
    // Only the address of marker matters; the storage is an opaque pointer to the component.
    int marker = 0;
    EXPECT_EQ(ZXSetComponentInstanceStorage(self, &marker), kNoErr);
    EXPECT_EQ(ZXGetComponentInstanceStorage(self), &marker);
    ZXComponentDescription got{};
    ASSERT_EQ(ZXGetComponentInfo(self, &got), kNoErr);
    EXPECT_EQ(std::memcmp(&got, &d, sizeof d), 0);
    HostRef base = 0;
    // The base codec exists as a decompressor only, so asking for a compressor of that subtype
    // finds nothing.
    EXPECT_EQ(ZXOpenADefaultComponent(kImageCompressorType, kBaseCodecSubType, &base),
              kResourceNotFoundErr);
    // Makes just the next open fail: the first gives kMemFullErr and the same call after it
    // succeeds.
    ZXFailDefaultComponentOpensForTest(1);
    EXPECT_EQ(ZXOpenADefaultComponent(kImageDecompressorType, kBaseCodecSubType, &base),
              kMemFullErr);
    ASSERT_EQ(ZXOpenADefaultComponent(kImageDecompressorType, kBaseCodecSubType, &base), kNoErr);
    EXPECT_EQ(ZXComponentSetTarget(base, self), kNoErr);
    EXPECT_EQ(ZXComponentGetTarget(base), self);
    EXPECT_EQ(ZXCloseComponent(base), kNoErr);
    // A second close of the same instance must be refused rather than lower the live count again.
    EXPECT_EQ(ZXCloseComponent(base), kParamErr);
    EXPECT_EQ(ZXCloseComponent(self), kNoErr);
    EXPECT_EQ(ZXLiveComponentCount(), before);
}

}  // namespace
}  // namespace zx::host
