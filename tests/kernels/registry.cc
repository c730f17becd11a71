// The kernel registry: every plain/SSE2 pair of the library, one line each. A new pair is one
// line here (and a fixture when its signature is new).
#include <cstring>
#include <random>
#include <vector>

#include "bitstream/cavlc_count.h"
#include "bitstream/cavlc_writer.h"
#include "bitstream/nal.h"
#include "decoder/zero_motion.h"
#include "tests/kernels/analysis_fixtures.h"
#include "tests/kernels/base_fixtures.h"
#include "tests/kernels/encoder_fixtures.h"
#include "tests/kernels/inter_fixtures.h"
#include "tests/kernels/kernel_check.h"
#include "tests/kernels/recon_fixtures.h"
#include "tests/kernels/sse2_inter_fixtures.h"

namespace zx::test {

// The record is built on the first call and lives until the program ends. Every caller gets a
// reference to the same object, so whatever one caller leaves in it is still there for the next; a
// caller that needs known contents has to set them itself.
DecoderMbRecord& MvReconRecord() {
    static DecoderMbRecord record;
    return record;
}

namespace {

// The bi-predicted run average over lengths around the vector width, misaligned operands.
struct AverageRowFixture {
    using Fn = AverageRowFn;
    // Besides the empty run there is one byte on either side of a 16-byte vector. 352 is exactly
    // 22 vectors with no tail, and 1283 is 80 vectors plus a tail of 3 bytes.
    static constexpr uint32_t kLengths[] = {0, 1, 15, 16, 17, 352, 1283};
    // Fill picks the length by i modulo 7, so 21 iterations use each length three times. A length
    // added to the table raises the count by itself.
    static constexpr int kIterations = 3 * std::size(kLengths);
    std::vector<uint8_t> a, b, dst;
    uint32_t n = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        n = kLengths[i % std::size(kLengths)];
        // The 8 spare bytes cover the offsets Run applies. For dst the run occupies bytes 3 to n +
        // 2, which leaves 3 guard bytes before it and 5 after. They also keep the vectors
        // non-empty at n = 0, so the shifted pointers still point into a buffer.
        a.resize(n + 8);
        b.resize(n + 8);
        dst.assign(n + 8, 0xA5);
        FillSamples(a.data(), a.size(), rng, input);
        FillSamples(b.data(), b.size(), rng, input);
        // Extremes are planted over the samples with periods 3 and 5. Run shifts the operands by 1
        // and 2, so run position x reads a[x + 1] and b[x + 2]: at x = 8 these are a[9] = 255 and
        // b[10] = 0. That meeting recurs every 15 bytes, and its odd sum shows the rounding, 128
        // when rounded up against 127 when truncated.
        for (uint32_t k = 0; k < n + 8; ++k) {
            if (k % 3 == 0) a[k] = 255;
            if (k % 5 == 0) b[k] = 0;
        }
    }
    // The three offsets differ, so with buffers that start equally aligned the operands are
    // misaligned against each other too, and no common lead-in could align them all.
    void Run(Fn fn) { fn(dst.data() + 3, a.data() + 1, b.data() + 2, n); }
    // The region is the whole buffer and not just the n averaged bytes, so a write before or after
    // the run shows up in the 0xA5 guard. The pointer is taken at each call because Fill may
    // reallocate the vector.
    std::vector<Region> Regions() { return {RegionOf("dst", dst.data(), dst.size())}; }
};

// Splitting chroma pairs over lengths around the 16-pair blocks, misaligned operands, with
// the bytes past the row guarded.
struct SplitChromaRowFixture {
    using Fn = SplitChromaRowFn;
    // Lengths count pairs, so a block of 16 takes 32 source bytes. 33 gives two blocks and a
    // single left-over pair, and 960 is 60 blocks with no tail.
    static constexpr uint32_t kLengths[] = {0, 1, 15, 16, 17, 33, 960};
    static constexpr int kIterations = 3 * std::size(kLengths);
    std::vector<uint8_t> src, cb, cr;
    uint32_t n = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        n = kLengths[i % std::size(kLengths)];
        // Each pair is two bytes, hence 2 * n. Run starts at byte 1 and the pairs end at byte 2 *
        // n, which leaves 7 bytes that belong to no pair.
        src.resize(2 * n + 8);
        cb.assign(n + 8, 0xA5);
        // The two outputs get different guard values, so untouched bytes of one plane cannot be
        // taken for those of the other.
        cr.assign(n + 8, 0x5A);
        FillSamples(src.data(), src.size(), rng, input);
    }
    // The odd source offset puts every pair across a 16-bit boundary. The outputs start at
    // different offsets as well: cb fills bytes 3 to n + 2 and cr bytes 2 to n + 1, with guard
    // bytes on both sides.
    void Run(Fn fn) { fn(src.data() + 1, cb.data() + 3, cr.data() + 2, n); }
    std::vector<Region> Regions() {
        return {RegionOf("cb", cb.data(), cb.size()), RegionOf("cr", cr.data(), cr.size())};
    }
};

// Unescaping NAL payloads in place: lengths around the 16-byte blocks, bytes drawn mostly from
// 00 and 03 (escapes next to block edges, runs of zeros longer than two, an 03 that ends the
// unit, escapes back to back); worst case: all zeros or 00 00 03 repeated.
using UnescapeFn = uint32_t (*)(uint8_t* nal, uint32_t length);
// One buffer is both input and output, and the kernel returns a length that is kept in result. The
// bytes and the length are reported as two regions, since a form could get one right and the other
// wrong.
struct UnescapeFixture {
    using Fn = UnescapeFn;
    // The shortest lengths cannot hold more than one whole 00 00 03. 17 and 18 put one or two
    // bytes after the first block, so an escape can begin in the block and end in the tail.
    static constexpr uint32_t kLengths[] = {0, 1, 3, 16, 17, 18, 33, 47, 64, 255, 1000};
    // The contents are drawn anew each time, and with them the places where escapes fall, so each
    // length is tried 40 times, 440 iterations in all.
    static constexpr int kIterations = 40 * std::size(kLengths);
    std::vector<uint8_t> nal;
    uint32_t n = 0, result = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        n = kLengths[i % std::size(kLengths)];
        // The 16 bytes after the payload are neither 00 nor 03, so a form that looks past the end
        // finds no escape there, and one that writes past it changes a known value.
        nal.assign(n + 16, 0xA5);
        // Three in ten bytes are 00 and two in ten are 03, so about 1.8% of positions start a 00
        // 00 03, some 18 in a payload of 1000. The values 1, 2 and 4 must not pass for 03, and
        // 0x80 and 0xFF catch a compare that goes wrong on bytes with the top bit set.
        static constexpr uint8_t kBytes[] = {0, 0, 0, 3, 3, 1, 2, 4, 0x80, 0xFF};
        // Drawn once per payload, outside the loop, so that a worst-case payload keeps one pattern
        // from end to end.
        const int pattern = static_cast<int>(rng() % 3);
        for (uint32_t k = 0; k < n; ++k) {
            if (input == Input::kWorstCase) {
                // Pattern 1 puts 03 at k = 2, 5, 8 and so on. Its period of 3 does not divide 16,
                // so the escapes drift against the blocks: the one at k = 17 has its zeros at 15
                // and 16, on both sides of an edge. The last pattern is 00 00 00 03, whose period
                // of 4 makes every full block end in 03 after a run of three zeros.
                nal[k] =
                    pattern == 0 ? 0 : (pattern == 1 ? (k % 3 == 2 ? 3 : 0) : (k % 4 == 3 ? 3 : 0));
            } else if (input == Input::kRandom) {
                // Uniform bytes hold 00 00 03 about once in 16 million positions, so this case
                // mainly tests that a payload without escapes comes through unchanged.
                nal[k] = static_cast<uint8_t>(rng());
            } else {
                nal[k] = kBytes[rng() % std::size(kBytes)];
            }
        }
    }
    // The kernel rewrites its own input, so a second Run on the same fixture would start from
    // unescaped bytes. Each form needs the payload as Fill left it.
    void Run(Fn fn) { result = fn(nal.data(), n); }
    std::vector<Region> Regions() {
        // The nal region runs to the end of the buffer and so includes the bytes between the
        // returned length and n. Both forms must leave the same values there too.
        return {RegionOf("nal", nal.data(), nal.size()), RegionOf("length", &result, 1)};
    }
};
// The plain form comes first and the SSE2 form second. Both have the same type, so the compiler
// would accept them swapped.
inline constexpr KernelPair<UnescapeFn> kRemoveEmulationPreventionPair{
    "RemoveEmulationPrevention", RemoveEmulationPreventionPlain, RemoveEmulationPreventionSse2};

// The non-zero mask of a block of levels: the block lengths the writers use and others, levels
// mostly zero (random: any value; worst case: every level at -32768 or 32767 or none), the
// levels after the block non-zero so that reading past it shows.
struct NonZeroLevelMaskFixture {
    using Fn = NonZeroLevelMaskFn;
    // A vector holds 8 levels, so 8 and 9 are one full vector and one level more, while 1, 4 and
    // 15 end inside a vector.
    static constexpr uint32_t kLengths[] = {4, 15, 16, 1, 8, 9};
    static constexpr int kIterations = 30 * std::size(kLengths);
    // 24 is the longest block plus one vector of 8, so there are set levels to read after the
    // block even when n is 16.
    int16_t levels[24];
    uint32_t n = 0, result = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        n = kLengths[i % std::size(kLengths)];
        const int pattern = static_cast<int>(rng() % 3);
        for (uint32_t k = 0; k < 24; ++k) {
            int16_t v;
            // A full-vector load takes these levels in as well. At n = 9, two vectors bring in 7
            // of them, and a form that does not drop their bits returns a different mask.
            if (k >= n) {
                v = 1;
            } else if (input == Input::kWorstCase) {
                // One payload in three is all zero. The others alternate 32767 and -32768; the low
                // byte of -32768 is 0, so narrowing that cuts off the high byte would lose it,
                // while saturating narrowing keeps it non-zero.
                v = pattern == 0 ? 0 : static_cast<int16_t>(k % 2 ? -32768 : 32767);
            } else if (input == Input::kRandom) {
                v = rng() % 2 ? static_cast<int16_t>(rng()) : 0;
            } else {
                // One level in four is drawn from -3 to 3, and 0 is among those, so about 21% end
                // up non-zero. The remainder is made an int before the subtraction because rng()
                // is unsigned and would wrap below zero.
                v = rng() % 4 == 0 ? static_cast<int16_t>(static_cast<int>(rng() % 7) - 3) : 0;
            }
            levels[k] = v;
        }
    }
    void Run(Fn fn) { result = fn(levels, n); }
    std::vector<Region> Regions() { return {RegionOf("mask", &result, 1)}; }
};

// The non-zero and +-1 masks of a block of 15 or 16 levels: levels mostly small (random: 0,
// +-1, +-2 or any value; worst case: the saturating extremes and their neighbours, which must not
// pass for +-1 or 0), the levels after the block +-1 so that reading past it shows.
struct LevelMasksFixture {
    using Fn = LevelMasksFn;
    // The length alternates with i, so each of the two lengths gets 30 iterations.
    static constexpr int kIterations = 60;
    int16_t levels[24];
    uint32_t n = 0, result = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        n = i % 2 ? 15 : 16;
        // 256 and -256 have a low byte of 0, and 257 and -255 a low byte of 1, so they look like 0
        // or 1 if only that byte is tested. Negating -32768 in 16 bits gives -32768 again, which
        // tests a magnitude taken that way. The true 0, 1 and -1 are mixed in so that the masks
        // are not simply full or empty.
        static constexpr int16_t kExtremes[] = {-32768, -32767, 32767, 32766, 256, -256,
                                                257,    -255,   0,     1,     -1};
        for (uint32_t k = 0; k < 24; ++k) {
            int16_t v;
            if (k >= n) {
                // A level of +-1 belongs in both masks, so one level too many disturbs both. At n
                // = 15 the first such level is levels[15] = 1, inside the second vector.
                v = static_cast<int16_t>(k % 2 ? 1 : -1);
            } else if (input == Input::kWorstCase) {
                v = kExtremes[rng() % std::size(kExtremes)];
            } else if (input == Input::kRandom) {
                // Two levels in three lie between -2 and 2, where +-2 is the nearest value that is
                // non-zero but not +-1. This keeps the two masks different from each other.
                v = rng() % 3 == 0 ? static_cast<int16_t>(rng())
                                   : static_cast<int16_t>(static_cast<int>(rng() % 5) - 2);
            } else {
                // No level here exceeds 1 in magnitude, so within the block the two masks mark the
                // same levels. Only the other two inputs can tell them apart.
                v = rng() % 3 == 0 ? static_cast<int16_t>(static_cast<int>(rng() % 3) - 1) : 0;
            }
            levels[k] = v;
        }
    }
    void Run(Fn fn) { result = fn(levels, n); }
    // Both masks come back in the one 32-bit result, so a single region covers them.
    std::vector<Region> Regions() { return {RegionOf("masks", &result, 1)}; }
};

// The AC mask of a block of 16 slots: slot 0 any value (it is not a level), the AC levels as
// for LevelMasks, and the slots after the block non-zero so that reading past it shows.
struct AcLevelMaskFixture {
    using Fn = AcLevelMaskFn;
    static constexpr int kIterations = 60;
    // The block is aligned to 16 bytes, which allows aligned loads, whereas the level arrays of
    // the two fixtures above promise only the alignment of int16_t. The 8 slots past the block
    // serve as the guard.
    alignas(16) int16_t block[24];
    uint32_t result = 0;
    void Fill(std::mt19937& rng, Input input, int) {
        static constexpr int16_t kExtremes[] = {-32768, -32767, 32767, 256, -256, 0, 1, -1};
        for (uint32_t k = 0; k < 24; ++k) {
            int16_t v;
            // The value is either 1 or from -300 to -1, never 0. Slot 0 is therefore non-zero in
            // every iteration, and a form that counts it among the AC levels differs each time and
            // not just now and then.
            if (k == 0 || k >= 16) {
                v = static_cast<int16_t>(rng() % 2 ? -1 - static_cast<int>(rng() % 300) : 1);
            } else if (input == Input::kWorstCase) {
                v = kExtremes[rng() % std::size(kExtremes)];
            } else if (input == Input::kRandom) {
                v = rng() % 2 ? static_cast<int16_t>(rng()) : 0;
            } else {
                v = rng() % 4 == 0 ? static_cast<int16_t>(static_cast<int>(rng() % 3) - 1) : 0;
            }
            block[k] = v;
        }
    }
    void Run(Fn fn) { result = fn(block); }
    std::vector<Region> Regions() { return {RegionOf("mask", &result, 1)}; }
};

// The two forms are template arguments, so an adapter instantiated in the list, such as
// ContextForm around a kernel, can be named directly with no pair constant of its own. All
// residual entries share one signature and one fixture; just the forms and the name vary.
template <ResidualFn Plain, ResidualFn Sse2>
KernelEntry ResidualEntry(const char* name) {
    return Entry<ResidualFixture>(KernelPair<ResidualFn>{name, Plain, Sse2});
}

// Builds the whole list by value, and KernelRegistry keeps the result. The order is that of the
// list below, with the fixed-position luma kernels appended at the end.
std::vector<KernelEntry> MakeRegistry() {
    // An entry joins a fixture, which makes the input and names the outputs, to a pair with the
    // fixture's function type. The first form is the reference and need not be the second one's
    // twin: the MbRec entries set a row-record form against the plain context or switch form, and
    // the UnderSwitch entries run one function at settings 0 and 1. The elements of an initializer
    // list are copied into the vector, so KernelEntry has to be copyable.
    std::vector<KernelEntry> registry = {
        // base
        Entry<ConvertFixture<ConvertPacked422Fn>>(kConvertToPacked422Pair),
        Entry<ConvertFixture<ConvertPacked422Fn>>(kConvertToPacked422DitherPair),
        Entry<ConvertFixture<ConvertPacked422LutFn>>(kConvertToPacked422LutPair),
        Entry<ConvertFixture<ConvertPacked422LutFn>>(kConvertToPacked422DitherLutPair),
        Entry<SplitChromaRowFixture>(kSplitChromaRowPair),
        Entry<PlanarDitherFixture>(kConvertToPlanar420DitherPair),
        Entry<ImportFixture<true>>(kImportPictureRowPairsPair),
        Entry<ImportFixture<false>>(kImportPictureRowsPair),
        Entry<InitPartitionListFixture>(kInitPartitionListPair),
        Entry<GatherPartitionRefIdxFixture>(kGatherPartitionRefIdxPair),
        Entry<SaveMbContextFixture>(kSaveMbContextRecordPair),
        Entry<SquaredErrorEvenOddFixture>(kSquaredErrorEvenOddPair),
        // recon: residual kernels, macroblock forms, the switch and the row-record forms
        ResidualEntry<Pair4x4Plain, Pair4x4Sse2>("DequantIdct4x4Pair"),
        ResidualEntry<PairMatrixPlain, PairMatrixSse2>("DequantIdct4x4PairMatrix"),
        ResidualEntry<AcPairFieldPlain, AcPairFieldSse2>("DequantIdctIntra16x16AcPairField"),
        ResidualEntry<LumaDcFieldPlain, LumaDcFieldSse2>("InverseHadamardDequantLumaDcField"),
        ResidualEntry<ContextForm<DequantIdctLuma4x4FrameC>,
                      ContextForm<DequantIdctLuma4x4FrameSse2>>("DequantIdctLuma4x4Frame"),
        ResidualEntry<ContextForm<DequantIdctLuma4x4FieldC>,
                      ContextForm<DequantIdctLuma4x4FieldSse2>>("DequantIdctLuma4x4Field"),
        ResidualEntry<ContextForm<DequantIdctLuma8x8FrameC>,
                      ContextForm<DequantIdctLuma8x8FrameSse2>>("DequantIdctLuma8x8Frame"),
        ResidualEntry<ContextForm<DequantIdctLuma8x8FieldC>,
                      ContextForm<DequantIdctLuma8x8FieldSse2>>("DequantIdctLuma8x8Field"),
        ResidualEntry<ChromaBody<DequantIdctChromaFrameC>, ChromaBody<DequantIdctChromaFrameSse2>>(
            "DequantIdctChromaFrameBody"),
        ResidualEntry<ChromaBody<DequantIdctChromaFieldC>, ChromaBody<DequantIdctChromaFieldSse2>>(
            "DequantIdctChromaFieldBody"),
        ResidualEntry<UnderSwitch<DequantIdctIntra16x16Frame, false, 0>,
                      UnderSwitch<DequantIdctIntra16x16Frame, false, 1>>(
            "DequantIdctIntra16x16Frame"),
        ResidualEntry<UnderSwitch<DequantIdctIntra16x16Field, false, 0>,
                      UnderSwitch<DequantIdctIntra16x16Field, false, 1>>(
            "DequantIdctIntra16x16Field"),
        ResidualEntry<UnderSwitch<DequantIdctChromaFrame, true, 0>,
                      UnderSwitch<DequantIdctChromaFrame, true, 1>>("DequantIdctChromaFrame"),
        ResidualEntry<UnderSwitch<DequantIdctChromaField, true, 0>,
                      UnderSwitch<DequantIdctChromaField, true, 1>>("DequantIdctChromaField"),
        ResidualEntry<ContextForm<DequantIdctLuma4x4FrameC>,
                      RecordForm<DequantIdctLuma4x4MbRecFrame, false>>(
            "DequantIdctLuma4x4MbRecFrame"),
        ResidualEntry<ContextForm<DequantIdctLuma4x4FieldC>,
                      RecordForm<DequantIdctLuma4x4MbRecField, false>>(
            "DequantIdctLuma4x4MbRecField"),
        ResidualEntry<ContextForm<DequantIdctLuma8x8FrameC>,
                      RecordForm<DequantIdctLuma8x8MbRecFrame, false>>(
            "DequantIdctLuma8x8MbRecFrame"),
        ResidualEntry<ContextForm<DequantIdctLuma8x8FieldC>,
                      RecordForm<DequantIdctLuma8x8MbRecField, false>>(
            "DequantIdctLuma8x8MbRecField"),
        ResidualEntry<UnderSwitch<DequantIdctIntra16x16Frame, false, 0>,
                      RecordForm<DequantIdctIntra16x16MbRecFrame, false>>(
            "DequantIdctIntra16x16MbRecFrame"),
        ResidualEntry<UnderSwitch<DequantIdctIntra16x16Field, false, 0>,
                      RecordForm<DequantIdctIntra16x16MbRecField, false>>(
            "DequantIdctIntra16x16MbRecField"),
        ResidualEntry<UnderSwitch<DequantIdctChromaFrame, true, 0>,
                      RecordForm<DequantIdctChromaMbRecFrame, true>>("DequantIdctChromaMbRecFrame"),
        ResidualEntry<UnderSwitch<DequantIdctChromaField, true, 0>,
                      RecordForm<DequantIdctChromaMbRecField, true>>("DequantIdctChromaMbRecField"),
        // recon: deblocking
        Entry<EdgeFilterFixture<16, 8>>(kFilterLumaMbPair),
        Entry<EdgeFilterFixture<8, 4>>(kFilterChromaMbPair),
        Entry<MbaffEdgeFilterFixture<FilterMbaffMbFn, 16>>(kFilterLumaMbMbaffPair),
        Entry<MbaffEdgeFilterFixture<FilterChromaMbaffMbFn, 8>>(kFilterChromaMbMbaffPair),
        Entry<MbaffPairRowFixture>(kFilterMbaffPairRowPair),
        Entry<NonzeroMaskFixture>(kBuildNonzeroMaskPair),
        Entry<StrengthFixture>(KernelPair<StrengthFn>{"ComputeBoundaryStrength", StrengthRowsFieldC,
                                                      ComputeBoundaryStrengthSse2}),
        Entry<StrengthFixture>(KernelPair<StrengthFn>{
            "ComputeBoundaryStrengthFast", StrengthRangeFieldC, ComputeBoundaryStrengthFastSse2}),
        Entry<StrengthFixture>(KernelPair<StrengthFn>{
            "ComputeBoundaryStrengthFrame", StrengthRowsFrameC, ComputeBoundaryStrengthFrameSse2}),
        Entry<MbaffStrengthFixture>(kComputeBoundaryStrengthMbaffPair),
        Entry<StrengthFixture>(KernelPair<StrengthFn>{"ComputeBoundaryStrengthFrameFast",
                                                      StrengthRangeFrameC,
                                                      ComputeBoundaryStrengthFrameFastSse2}),
        // recon: intra prediction
        Entry<Intra16x16Fixture>(kReconIntra16x16Pair),
        Entry<ChromaBlockFixture>(kReconChromaBlockPair),
        Entry<PredictAddFixture<kEdge4x4>>(kPredictAdd4x4Pair),
        Entry<PredictAddFixture<kEdge8x8>>(kPredictAdd8x8Pair),
        Entry<FilteredEdgeFixture>(kGatherFilteredEdge8x8Pair),
        Entry<IntraNxNMbFixture>(kReconIntra4x4Pair),
        Entry<IntraNxNMbFixture>(kReconIntra8x8Pair),
        Entry<ChromaIntraMbFixture>(kReconChromaIntraPair),
        // inter
        Entry<InterpLumaFixture<false>>(kInterpLumaHpelBlockedPair),
        Entry<InterpLumaFixture<true>>(kInterpLumaQpelBlockedPair),
        Entry<InterpChromaFixture>(kInterpChromaCbCrPair),
        Entry<WeightPredRowsFixture>(kWeightPredLumaRowsPair),
        Entry<WeightPredRowsFixture>(kWeightPredChromaRowsPair),
        Entry<AddResidualRowsFixture>(kAddResidualRowsPair),
        Entry<BlockedBuildFixture>(kBuildBlockedHalfPelUpperPair),
        Entry<BlockedBuildFixture>(kBuildBlockedHalfPelLowerPair),
        Entry<BlockedMbRowFixture>(kBuildBlockedHalfPelMbRowPair),
        Entry<MvPredictorFixture<true>>(kPredictMvMedianPair),
        Entry<MvPredictorFixture<false>>(kPredictMvDirectionalPair),
        Entry<MvReconFixture<false>>(kDecodeMotionVectorsPair),
        Entry<MvReconFixture<true>>(kDecodeMotionVectorsPPair),
        // The P-slice loop's form against the general plain form, on P classes.
        Entry<MvReconFixture<true>>(KernelPair<DecodeMotionVectorsFn>{
            "DecodeMotionVectorsPAgainstGeneral", DecodeMotionVectorsC, DecodeMotionVectorsPSse2}),
        Entry<MvReconFixture<false>>(kDecodeMotionVectorsFastPair),
        Entry<RunMcJobsFixture>(kRunMcJobsFramePair),
        Entry<RunMcJobsFixture>(kRunMcJobsFieldPair),
        // decoder
        Entry<AverageRowFixture>(kAverageRowPair),
        Entry<UnescapeFixture>(kRemoveEmulationPreventionPair),
        Entry<NonZeroLevelMaskFixture>(kNonZeroLevelMaskPair),
        Entry<LevelMasksFixture>(kLevelMasksPair),
        Entry<AcLevelMaskFixture>(kAcLevelMaskPair),
        // encoder: transform, quantisation and coding, intra prediction, macroblock pixels
        Entry<CoderFixture<QuantizeScan4x4PairKernel>>(KernelPair<QuantizeScan4x4PairFn>{
            "QuantizeScan4x4Pair", QuantizeScan4x4PairPlain, QuantizeScan4x4PairSse2}),
        Entry<CoderFixture<Transform8x8Kernel<ForwardTransform8x8Fn>>>(kForwardTransform8x8Pair),
        Entry<CoderFixture<InverseTransform8x8Kernel>>(kInverseTransform8x8Pair),
        Entry<CoderFixture<EncodeIntra4x4BlockKernel>>(kEncodeIntra4x4BlockPair),
        Entry<CoderFixture<EncodeIntra4x4BlockAltKernel>>(kEncodeIntra4x4BlockAltPair),
        Entry<CoderFixture<Luma8x8CoderKernel<EncodeIntra8x8BlockFn, 64>>>(
            kEncodeIntra8x8BlockPair),
        Entry<CoderFixture<Luma8x8CoderKernel<EncodeLumaResidual8x8Fn, 256>>>(
            kEncodeLumaResidual8x8Pair),
        Entry<CoderFixture<Luma4x4CoderKernel>>(kEncodeLumaResidual4x4Pair),
        Entry<CoderFixture<Luma4x4FastCoderKernel>>(kEncodeLumaResidual4x4FastPair),
        Entry<CoderFixture<EncodeIntra16x16LumaKernel>>(kEncodeIntra16x16LumaPair),
        Entry<CoderFixture<TransformIntra16x16SourceKernel>>(kTransformIntra16x16SourcePair),
        Entry<CoderFixture<EncodeIntra16x16FromSourceKernel>>(kEncodeIntra16x16FromSourcePair),
        Entry<CoderFixture<EncodeChromaResidualKernel>>(kEncodeChromaResidualPair),
        Entry<CoderFixture<QuantChromaAcPairKernel>>(kQuantChromaAcPairPair),
        Entry<CoderFixture<QuantizeChromaResidualKernel>>(kQuantizeChromaResidualPair),
        Entry<CoderFixture<ReconChromaResidualKernel>>(kReconChromaResidualPair),
        Entry<CoderFixture<ResidualAbsSum128Kernel>>(kResidualAbsSum128Pair),
        Entry<Intra16x16ResidualFixture>(kPredictIntra16x16ResidualPair),
        Entry<Intra4x4FromTrialFixture>(kPredictIntra4x4FromTrialPair),
        Entry<Intra4x4ModesFromTrialFixture>(kPredictIntra4x4ModesFromTrialPair),
        Entry<Intra4x4ReconErrorFixture>(kIntra4x4ReconErrorPair),
        Entry<StoreIntra4x4ReconFixture>(kStoreIntra4x4ReconPair),
        Entry<ComputeResidualMbFixture>(kComputeResidualMbPair),
        Entry<LoadSourceMbFixture>(kLoadSourceMbPair),
        Entry<StoreMbPixelsFixture>(kStoreMbPixelsPair),
        Entry<MbSsdFixture>(kMbSsdPair),
        Entry<RowsSsdFixture>(kRowsSsdPair),
        Entry<ReconLumaMbFixture>(kReconLumaMbPair),
        Entry<ReconLumaSsdFixture>(kReconLumaSsdPair),
        // decoder: the SSE2 inter drivers' kernels (the fixed-position luma kernels follow)
        Entry<LumaQpelDiagFixture>(kLumaQpelDiag8Pair),
        Entry<LumaQpelDiagFixture>(kLumaQpelDiag16Pair),
        Entry<ChromaBilinearFixture<true>>(kChromaBilinear4x2Pair),
        Entry<ChromaBilinearFixture<false>>(kChromaBilinear2x2Pair),
        Entry<LumaBytesTableFixture>(kLumaPredictBytesTablePair),
        Entry<ChromaBytesFixture>(kChromaPredictBytesPair),
        Entry<WeightedUniFixedFixture>(kWeightedPredUniChroma2x2Pair),
        Entry<WeightedUniFixture>(kWeightedPredUniLuma4xNPair),
        Entry<WeightedUniFixture>(kWeightedPredUniChroma2xNPair),
        Entry<WeightedUniFixedFixture>(kWeightedPredUniChroma4x2Pair),
        Entry<WeightedUniFixture>(kWeightedPredUniLuma8xNPair),
        Entry<WeightedUniFixture>(kWeightedPredUniChroma4xNPair),
        Entry<WeightedUniFixture>(kWeightedPredUniLuma16xNPair),
        Entry<WeightedUniFixture>(kWeightedPredUniChroma8xNPair),
        Entry<WeightedBiFixedFixture>(kWeightedPredBiChroma2x2Pair),
        Entry<WeightedBiFixture>(kWeightedPredBiLuma4xNPair),
        Entry<WeightedBiFixture>(kWeightedPredBiChroma2xNPair),
        Entry<WeightedBiFixedFixture>(kWeightedPredBiChroma4x2Pair),
        Entry<WeightedBiFixture>(kWeightedPredBiLuma8xNPair),
        Entry<WeightedBiFixture>(kWeightedPredBiChroma4xNPair),
        Entry<WeightedBiFixture>(kWeightedPredBiLuma16xNPair),
        Entry<WeightedBiFixture>(kWeightedPredBiChroma8xNPair),
        Entry<WeightedMbResidualFixture>(kWeightedPredMbLumaResidualPair),
        Entry<WeightedMbFixture>(kWeightedPredMbLumaPair),
        Entry<WeightedMbResidualFixture>(kWeightedPredMbChromaResidualPair),
        Entry<WeightedMbFixture>(kWeightedPredMbChromaPair),
        Entry<HalfSampleLinesFixture>(kHalfSampleLinesPair),
        // encoder: motion search
        Entry<Sad16x16Fixture>(kSad16x16Pair),
        Entry<SadMvCostFixture>(kSadMvCostPair),
        Entry<AverageBlocks16Fixture>(kAverageBlocks16Pair),
        Entry<SadSubblocksFixture>(kSadSubblocks16x16Pair),
        Entry<SadSubblocksUnalignedFixture>(kSadSubblocksUnaligned16x16Pair),
        Entry<SadBlocksX8Fixture>(kSadBlocksX8Pair),
        Entry<SadLargeBlocksX8Fixture>(kSadLargeBlocksX8Pair),
        Entry<SadLargeBlocksRowX8Fixture>(kSadLargeBlocksRowX8Pair),
        Entry<SadLargeBlocksAvgX8Fixture>(kSadLargeBlocksAvgX8Pair),
        Entry<SadBlocksRowFixture>(kSadBlocksRowPair),
        Entry<PointCostRowBoundsFixture>(kPointCostRowBoundsPair),
        Entry<PointCostGroupLeastFixture>(kPointCostGroupLeastPair),
        Entry<PointCostAtMostFixture>(kPointCostAtMostPair),
        Entry<PointCostLeastFixture>(kPointCostLeastPair),
        Entry<ArrayRowMinFixture>(kArrayRowMinPair),
        Entry<SumSource4x4Fixture>(kSumSource4x4Pair),
        Entry<SumBlocks4x4WindowFixture>(kSumBlocks4x4WindowPair),
        Entry<SumBlocks8x8FromSumsFixture>(kSumBlocks8x8FromSumsPair),
        Entry<SadBoundRowsFixture>(kSadBoundRowsPair),
        Entry<MergeColumnBoundsFixture>(kMergeColumnBoundsPair),
        Entry<Yuv420ToUyvyFixture>(kYuv420ToUyvyPair),
        // encoder: pre-analysis
        Entry<HomogeneityFixture>(kClassifyMbHomogeneityPair),
        Entry<SmoothRowFilterFixture>(kSmoothRowFilterPair),
        Entry<MeasureMbTextureFixture>(kMeasureMbTexturePair),
        Entry<NormalisedCrossCorrelationFixture>(kNormalisedCrossCorrelationPair),
    };
    // These pairs come from a table that already holds name, plain and SSE2 form, so a kernel
    // added to that table is registered without a line here. They all share one fixture.
    for (const LumaQpelKernel& k : kLumaQpelKernels) {
        registry.push_back(Entry<LumaQpelFixture>(KernelPair<LumaQpelFn>{k.name, k.plain, k.sse2}));
    }
    return registry;
}

}  // namespace

// The list is built on the first call and not during static initialisation, so it does not depend
// on the order in which other source files set up their globals. Later calls return the same
// vector, which does not change again, so references to its entries hold until the program ends.
const std::vector<KernelEntry>& KernelRegistry() {
    static const std::vector<KernelEntry> registry = MakeRegistry();
    return registry;
}

}  // namespace zx::test
