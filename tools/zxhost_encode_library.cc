// zxhost encode's library road: the option words parsed into the encoder's parameter block,
// then one pass (frames as they are read) or every pass the library plans (the source held).
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/simd.h"
#include "encoder/encoder_lib.h"
#include "encoder/encoder_stats.h"
#include "encoder/option_parser.h"
#include "encoder/params.h"
#include "tools/zx264/status_text.h"
#include "tools/zxhost_encode.h"
#include "tools/zxhost_encode_run.h"
#include "tools/zxhost_interrupt.h"

namespace zxhost {

using zx::Status;

namespace {

// What the final stream carries at one output position.
struct OutputEntry {
    // The picture's bytes from the newest pass that coded it; a later pass that codes it again
    // overwrites them.
    std::vector<uint8_t> bytes;
    zx::FrameCodingResult result{};
    // Set once a pass has given bytes for this position and not cleared between passes, so a
    // picture kept from an earlier pass still counts. Entries left false are skipped when the
    // stream is written.
    bool coded = false;
};

// The library decides when the passes end, so this bounds the loop: passes 0 to 31 may run, and
// asking for one more fails the run.
constexpr uint32_t kMaxPasses = 32;

std::string PassWords(const std::vector<std::string>& words) { return Joined(words); }

// Reads the source into memory, then repeats begin, encode, drain and plan until the library asks
// for no further pass. The coded pictures stay in memory by output position, and nothing goes to
// the stream before the last pass, because any pass may replace what an earlier one coded.
int RunPasses(const EncodeOptions& o, Y4mInput* in, zx::EncoderParams* params,
              const std::vector<std::string>& words) {
    if (params->passCount <= 0)
        return Fail("--passes needs a pass count (-10): " + PassWords(words));
    // The passes hand the library whole frames: a field-coded encoder takes none of them.
    if (params->fieldCoding != 0)
        return Fail("--passes does not take field coding (-150): " + PassWords(words), kExitUsage);
    const Y4mHeader& y4m = in->header;
    const uint32_t w = y4m.width, ht = y4m.height;
    // Two copies of the source are held for the whole run: `packed` is what the encoder takes,
    // `sources` keeps the frames as read for the quality measurement. Memory therefore grows with
    // the length of the input.
    std::vector<std::vector<uint8_t>> packed, sources;
    std::string error;
    bool warned = false;
    // An interrupt while the source is read ends it there; the passes then run on what was read.
    for (std::vector<uint8_t> frame;
         (o.frames < 0 || packed.size() < static_cast<size_t>(o.frames)) && !Interrupted() &&
         NextFrame(in, &frame, &warned, &error);) {
        packed.emplace_back();
        PackSource(frame.data(), w, ht, &packed.back());
        // Copied, not moved: the next read fills the same vector again.
        sources.push_back(frame);
    }
    // `NextFrame` stops the loop both at the end of the input and on a read error; the error text
    // tells the two apart, so it is tested before the count.
    if (!error.empty()) return Fail(error);
    const auto n = static_cast<uint32_t>(packed.size());
    if (n == 0) return Fail(in->name + ": no frame to encode", kExitNotDecoded);

    zx::EncoderHandle* raw = nullptr;
    const Status created = zx::JVTLibEncoCreate(n, params, &raw);
    // The handle gets its owner before the status is looked at, so whatever creation left in `raw`
    // is released on the failure return too.
    std::unique_ptr<zx::EncoderHandle, HandleCloser> h(raw);
    if (created != Status::kOk)
        return Fail("encoder creation failed (" + StatusText(zx::ToInt(created)) +
                        CreationReason(created, *params) + "): " + PassWords(words),
                    CreationReason(created, *params).empty() ? kExitIoError : kExitUsage);
    // The settings come from the handle's own block rather than from `params`, so the line shows
    // what the encoder holds after creation.
    PrintStart(o, "library road, " + std::to_string(params->passCount) + " passes planned",
               PassWords(words), h->params);
    NoteFlagsNotKept(o, h->params);
    StreamOutput out;
    if (!out.Open(o.output)) return Fail(out.Error());
    SideFiles side;
    if (!side.Open(o)) return Fail(side.error);
    // Reconstructed pictures are gathered here and written after the last pass, since a pass may
    // code a picture again.
    ReconStore recon{w, ht, params->lumaOnly == 1, {}};
    QualitySink quality(w, ht, o.ssim);
    // Without a reconstruction file the first sink is null, but the quality measurement is still
    // fed.
    ReconFanout fanout{side.recon ? &ReconStore::Sink : nullptr, &recon, &quality};
    zx::JVTLibEncoSetReconSink(h.get(), &ReconFanout::Sink, &fanout);
    FilePtr passLog;
    if (!o.passLog.empty()) {
        passLog.reset(std::fopen(o.passLog.c_str(), "w"));
        if (!passLog) return Fail(o.passLog + ": cannot open for writing: " + std::strerror(errno));
        // After each pass: what the plan chose for the next one (its base QP and pivot,
        // whether the QP solver gave way to the pivot solver, and the buffer runs it found as
        // first-last coding indices, "-" for none).
        std::fputs("pass\ttype\tcoded\tstored\tbytes\tnext\tqp\tpivot\tpivotMode\truns\n",
                   passLog.get());
    }

    RunReport report(y4m, n);
    std::vector<OutputEntry> outputs;
    // The result record and the frame buffer are fetched once and filled again by each encode
    // call, so the lambda below copies out what must last beyond the call.
    zx::FrameCodingResult* result = zx::JVTLibEncoGetResultRecord(h.get());
    uint8_t* frameBuffer = zx::JVTLibEncoGetFrameBuffer(h.get());
    // The first pass has type 1; later types are the ones the planning step returns.
    uint32_t type = 1, pass = 0;
    for (;; ++pass) {
        if (pass == kMaxPasses) return Fail("the library planned more than 32 passes");
        if (Status s = zx::JVTLibEncoBeginPass(h.get(), 0, type); s != Status::kOk)
            return Fail("pass " + std::to_string(pass) + " of type " + std::to_string(type) +
                        " not begun (" + StatusText(zx::ToInt(s)) + ")");
        // The parameter sets lead the final stream: each pass counts them in its first
        // access unit's buffer bits, as the stream carries them.
        {
            // These bytes are thrown away: the calls are made for their effect on the pass's bit
            // count. The sets that reach the output are written by `WriteParameterSets` after the
            // last pass.
            std::vector<uint8_t> scratch(4096);
            uint32_t psSize = 0;
            if (zx::JVTLibEncoWriteSps(h.get(), 0, &psSize, scratch.data()) != Status::kOk ||
                zx::JVTLibEncoWritePps(h.get(), 0, &psSize, scratch.data()) != Status::kOk)
                return Fail("parameter sets not written in pass " + std::to_string(pass));
        }
        // Positions start again at 0 in each pass, which is how a picture coded in pass 2 lands on
        // the entry it filled in pass 0.
        uint32_t position = 0, coded = 0, stored = 0;
        uint64_t bytes = 0;
        uint8_t pending = 0;
        // Used both to submit a frame and, with null arguments, to drain. A call may give no
        // picture at all, one kept from an earlier pass, or a newly coded one; only the last two
        // move `position` on.
        const auto encode = [&](const zx::SourcePictureDesc* src, zx::FrameInfo* info) -> Status {
            uint32_t outSize = 0, resultSize = 0;
            uint8_t fromStore = 0, cut = 0;
            const Status s =
                zx::JVTLibEncoEncodePicture(h.get(), info, src, 0, &outSize, frameBuffer,
                                            &resultSize, result, &fromStore, &pending, &cut, 0);
            if (s != Status::kOk) return s;
            if (fromStore) {
                // A frame this pass keeps: the bytes of the pass that coded it stand.
                if (position >= outputs.size() || !outputs[position].coded) return Status::kGeneral;
                // A kept picture moves the position without touching its entry, so the pictures
                // after it stay aligned with the earlier passes.
                ++stored;
                ++position;
            } else if (resultSize == sizeof(zx::FrameCodingResult)) {
                // A full-sized record means that this call finished a picture. Entries are added
                // as the first pass reaches them, and later passes find them in place.
                if (position >= outputs.size()) outputs.resize(position + 1);
                OutputEntry& e = outputs[position];
                e.result = *result;
                // A record without bytes still takes up its position, but does not count as coded
                // in this pass.
                if (outSize) {
                    e.bytes.assign(frameBuffer, frameBuffer + outSize);
                    e.coded = true;
                    ++coded;
                    bytes += outSize;
                }
                ++position;
            }
            return Status::kOk;
        };
        for (uint32_t i = 0; i < n; ++i) {
            // The last frame is flagged: with n = 3, frame 2 gives 2 + 1 == 3.
            zx::SourcePictureDesc src = SourceOf(packed[i], y4m, i, i + 1 == n);
            // Handed over before the encode call, because the reconstruction sink may run inside
            // it and the comparison needs the source by then. It is repeated in each pass.
            quality.Source(i, sources[i]);
            zx::FrameInfo info{};
            (void)zx::InitFrameInfo(&info);
            if (Status s = encode(&src, &info); s != Status::kOk)
                return Fail("pass " + std::to_string(pass) + ": frame " + std::to_string(i) +
                            " not coded (" + StatusText(zx::ToInt(s)) + ")");
            report.Progress(i + 1, pass + 1, bytes);
        }
        // `pending` is refreshed by each encode call and ends the loop at zero. The guard keeps an
        // encoder that never reports empty from looping forever; that case becomes the failure
        // below.
        for (uint32_t guard = 0; pending && guard < n + kDrainCalls; ++guard) {
            if (Status s = encode(nullptr, nullptr); s != Status::kOk)
                return Fail("pass " + std::to_string(pass) + ": draining failed (" +
                            StatusText(zx::ToInt(s)) + ")");
        }
        if (pending) return Fail("the encoder still holds pictures after draining");
        uint32_t next = 0;
        // Planning comes after the drain, when the results of the whole pass are in. It also
        // chooses the type of the next pass.
        if (Status s = zx::JVTLibEncoProcessBetweenPasses(0, h.get(), &next); s != Status::kOk)
            return Fail("planning after pass " + std::to_string(pass) + " failed (" +
                        StatusText(zx::ToInt(s)) + ")");
        if (passLog) {
            const zx::PassPlanSummary plan = zx::JVTLibEncoPassPlan(h.get());
            std::string runs;
            // Two runs, 3 to 7 and 12 to 15, are written as "3-7,12-15".
            for (const auto& [start, worst] : plan.dryRuns)
                runs +=
                    (runs.empty() ? "" : ",") + std::to_string(start) + "-" + std::to_string(worst);
            std::fprintf(passLog.get(), "%u\t%u\t%u\t%u\t%llu\t%u\t%d\t%d\t%u\t%s\n", pass, type,
                         coded, stored, static_cast<unsigned long long>(bytes), next, plan.qp,
                         plan.pivot, plan.pivotMode, runs.empty() ? "-" : runs.c_str());
            // Flushed after each pass, so the rows already written can be read during a long run
            // and remain if a later pass fails.
            std::fflush(passLog.get());
        }
        // 127 is the planner's answer for no further pass. Leaving here skips the loop's
        // increment, so `pass` is the index of the last pass and `pass + 1` the number run.
        if (next == 127) break;
        type = next;
    }

    const auto put = [&](const uint8_t* data, size_t size) { return out.Put(data, size); };
    // The helper can fail in the library or in the output; when the output failed, its own message
    // is the more exact one.
    if (const std::string e = WriteParameterSets(h.get(), put, out.name()); !e.empty())
        return Fail(out.failed() ? out.Error() : e);
    // The report and the statistics are fed here, not during the passes, so they describe the
    // final stream and count each picture once.
    for (const OutputEntry& e : outputs) {
        if (!e.coded) continue;
        report.Picture(e.result);
        if (!out.PutPicture(e.bytes.data(), e.bytes.size()) || !out.Flush())
            return Fail(out.Error());
        if (side.stats) WriteStatsLine(side.stats.get(), e.result);
    }
    for (const auto& [frame, data] : recon.frames)
        if (std::fwrite(data.data(), 1, data.size(), side.recon.get()) != data.size())
            return Fail(o.recon + ": cannot write: " + std::strerror(errno));
    // Tested before `out.Close(true)`, so a run without a picture never gets as far as completing
    // the output.
    if (report.pictures() == 0) return Fail("no picture encoded", kExitNotDecoded);
    if (!out.Close(true)) return Fail(out.Error());
    // This total includes the parameter sets, unlike the per-pass byte counts in the pass log.
    report.Bytes(out.bytes());
    ReportInterrupt("the stream holds the frames read before it");
    report.Summary(n, pass + 1, quality.meter());
    const zx::RateOutcome outcome = RateOutcomeOf(h.get());
    PrintRateOutcome(outcome, report.BitsPerSecond(n));
    PrintLevelOutcome(outcome, report.BitsPerSecond(n), report.Seconds(n));
    // An interrupted run has a complete stream by now, but the exit status still tells the caller
    // that the source was cut short.
    return Interrupted() ? kExitInterrupted : kExitOk;
}

}  // namespace

// Builds the parameter block in a fixed order: defaults, option words, the source's range flag,
// then the caller's adjustment, where a later step wins over an earlier one. It then hands over to
// `RunPasses`, or codes the source here in one pass, writing pictures as they come and holding
// only two source frames.
int RunEncodeLibrary(const EncodeOptions& o) {
    Y4mInput in;
    if (int rc = OpenY4m(o, &in); rc != 0) return rc;
    const Y4mHeader& y4m = in.header;

    const std::vector<std::string> words =
        EncodeWords(o, y4m, SessionFrameCount(in.f, in.frameBytes, o.frames));
    // The pointers lead into the strings of `words`, which is const and outlives the parse, so
    // they stay valid.
    std::vector<const char*> pointers;
    for (const std::string& w : words) pointers.push_back(w.c_str());
    zx::EncoderParams params{};
    (void)zx::SetEncoderParamDefaults(&params);
    zx::OptionRefusal refusal;
    if (Status s = zx::ParseEncoderOptionsExplained(0, 0, static_cast<int32_t>(pointers.size()),
                                                    pointers.data(), &params, &refusal);
        s != Status::kOk)
        return Fail("option words refused (" + StatusText(zx::ToInt(s)) + "): " + refusal.text,
                    kExitUsage);
    // The source can only switch full range on; when it does not state it, the choice made by the
    // option words stands.
    if (y4m.fullRange) params.videoFullRange = 1;
    // Runs after the parse, so the printed option words do not show what it changes. The settings
    // line, taken from the encoder's block, can.
    if (o.adjustParams) o.adjustParams(&params);
    // A process-wide switch, set before the encoder is created and not restored here.
    if (o.plainKernels) zx::UseSimdKernels = 0;
    if (o.passes) return RunPasses(o, &in, &params, words);

    const uint32_t w = y4m.width, ht = y4m.height;
    // One frame of read-ahead: `current` is coded while `next` is already read, because the
    // encoder must be told with a frame whether it is the last.
    std::vector<uint8_t> current, next, packed;
    std::string error;
    bool warned = false;
    // A frame limit of 0 reads nothing and ends below as "no frame to encode".
    bool have = o.frames != 0 && NextFrame(&in, &current, &warned, &error);
    if (!error.empty()) return Fail(error);
    if (!have) return Fail(in.name + ": no frame to encode", kExitNotDecoded);

    zx::EncoderHandle* raw = nullptr;
    // The frame count given is 0 here, where `RunPasses` gives the real one: this road has not
    // read the source to its end.
    const Status created = zx::JVTLibEncoCreate(0, &params, &raw);
    std::unique_ptr<zx::EncoderHandle, HandleCloser> h(raw);
    if (created != Status::kOk)
        return Fail("encoder creation failed (" + StatusText(zx::ToInt(created)) +
                        CreationReason(created, params) + "): " + Joined(words),
                    CreationReason(created, params).empty() ? kExitIoError : kExitUsage);
    PrintStart(o, "library road", Joined(words), h->params);
    NoteFlagsNotKept(o, h->params);

    StreamOutput out;
    if (!out.Open(o.output)) return Fail(out.Error());
    SideFiles side;
    if (!side.Open(o)) return Fail(side.error);
    // Declared after `side`, so it is destroyed before the file it writes to is closed.
    std::unique_ptr<ReconWriter> recon;
    if (side.recon)
        recon = std::make_unique<ReconWriter>(side.recon.get(), w, ht, params.lumaOnly == 1);
    QualitySink quality(w, ht, o.ssim);
    ReconFanout fanout{recon ? &ReconWriter::Sink : nullptr, recon.get(), &quality};
    zx::JVTLibEncoSetReconSink(h.get(), &ReconFanout::Sink, &fanout);
    const auto put = [&](const uint8_t* data, uint32_t n) { return out.Put(data, n); };
    // The parameter sets must precede the first picture, since a decoder cannot read a picture
    // without them.
    if (const std::string e = WriteParameterSets(h.get(), put, out.name()); !e.empty())
        return Fail(out.failed() ? out.Error() : e);

    // The smaller of the frame limit and the estimate, where an estimate of 0 means unknown. A
    // limit of 100 gives 100 with an estimate of 250 or 0, and 60 with an estimate of 60; without
    // a limit the estimate is used.
    const uint64_t total = o.frames >= 0 && (in.frameEstimate == 0 ||
                                             in.frameEstimate > static_cast<uint64_t>(o.frames))
                               ? static_cast<uint64_t>(o.frames)
                               : in.frameEstimate;
    RunReport report(y4m, total);
    zx::FrameCodingResult* result = zx::JVTLibEncoGetResultRecord(h.get());
    uint8_t* frameBuffer = zx::JVTLibEncoGetFrameBuffer(h.get());
    // Writes a finished picture within the call, before the next one reuses the frame buffer. A
    // failed write is returned as `kGeneral`, so callers ask `out.failed()` to tell it from an
    // encoder error.
    const auto encode = [&](const zx::SourcePictureDesc* src, zx::FrameInfo* info,
                            uint8_t* pending) -> Status {
        uint32_t outSize = 0, resultSize = 0;
        uint8_t fromStore = 0, cut = 0;
        const Status s =
            zx::JVTLibEncoEncodePicture(h.get(), info, src, 0, &outSize, frameBuffer, &resultSize,
                                        result, &fromStore, pending, &cut, 0);
        if (s != Status::kOk) return s;
        if (outSize && (!out.PutPicture(frameBuffer, outSize) || !out.Flush()))
            return Status::kGeneral;
        // A picture the encoder analysed without writing it ("-45") is no picture of the stream.
        if (outSize && resultSize == sizeof(zx::FrameCodingResult)) {
            report.Picture(*result);
            if (side.stats) WriteStatsLine(side.stats.get(), *result);
        }
        return Status::kOk;
    };

    uint32_t submitted = 0;
    uint8_t pending = 0;
    while (have && (o.frames < 0 || submitted < static_cast<uint32_t>(o.frames))) {
        // An interrupt makes the frame in hand the last: the stream ends after it, whole.
        const bool last = (o.frames >= 0 && submitted + 1 == static_cast<uint32_t>(o.frames)) ||
                          Interrupted() || !NextFrame(&in, &next, &warned, &error);
        // A read error here concerns the frame after `current`, yet it ends the run before
        // `current` is coded. With the limit reached or an interrupt seen, the tests above stop
        // short of the read, so no extra frame is taken: with a limit of 3, `submitted` = 2 is the
        // last.
        if (!error.empty()) return Fail(error);
        PackSource(current.data(), w, ht, &packed, params.fieldCoding != 0);
        quality.Source(submitted, current);
        uint8_t parity = 0;
        // Binds the shared `pending` flag, so that after `SubmitFrame` returns it holds what the
        // latest encode call reported and the drain can start from it.
        const auto picture = [&](const zx::SourcePictureDesc* src, zx::FrameInfo* info) {
            return encode(src, info, &pending);
        };
        if (const Status s = SubmitFrame(packed, y4m, submitted, last, params.fieldCoding != 0,
                                         picture, &parity);
            s != Status::kOk) {
            if (out.failed()) return Fail(out.Error());
            return Fail("frame " + std::to_string(submitted) +
                        (params.fieldCoding ? " field " + std::to_string(parity) : "") +
                        " not coded (" + StatusText(zx::ToInt(s)) + ")");
        }
        ++submitted;
        report.Progress(submitted, 0, out.bytes());
        // Ends the loop after the last frame, whatever `next` still holds from an earlier read.
        have = !last;
        // Swapping makes the frame read ahead the current one without copying and keeps both
        // allocations for reuse.
        current.swap(next);
    }
    // Drain: each call may hand out one held picture.
    for (uint32_t guard = 0; pending && guard < submitted + kDrainCalls; ++guard) {
        if (Status s = encode(nullptr, nullptr, &pending); s != Status::kOk)
            return Fail(out.failed() ? out.Error()
                                     : "draining failed (" + StatusText(zx::ToInt(s)) + ")");
    }
    if (pending) return Fail("the encoder still holds pictures after draining");
    if (recon) {
        // Flushed before the check, so that a write error in the remaining pictures is seen as
        // well.
        recon->Flush();
        if (!recon->ok()) return Fail(o.recon + ": cannot write: " + std::strerror(errno));
    }
    if (report.pictures() == 0)
        return Fail(std::string("no picture encoded") +
                        (params.analysisOnly ? " (-45 analyses the pictures and codes none)" : ""),
                    kExitNotDecoded);
    if (!out.Close(true)) return Fail(out.Error());
    report.Bytes(out.bytes());
    ReportInterrupt("the stream ends after the last picture coded");
    // The 0 marks a run without planned passes, as it does in the progress calls above.
    report.Summary(submitted, 0, quality.meter());
    const zx::RateOutcome outcome = RateOutcomeOf(h.get());
    PrintRateOutcome(outcome, report.BitsPerSecond(submitted));
    PrintLevelOutcome(outcome, report.BitsPerSecond(submitted), report.Seconds(submitted));
    return Interrupted() ? kExitInterrupted : kExitOk;
}

}  // namespace zxhost
