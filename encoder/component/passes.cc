// The host's multipass protocol: pass-mode flags onto the library's pass plan and back, the
// frame-counting pass of a session without a known frame count, and the share of the work one
// pass represents.
#include "encoder/component/compressor_internal.h"
#include "encoder/encoder_lib.h"
#include "encoder/ratecontrol/rate_control.h"
#include "host/compression.h"

namespace zx {

namespace {

constexpr uint32_t kPumpCallLimit = 255;

}  // namespace

float MultipassShare(const MultipassParams& m) {
    const uint32_t counts[4] = {m.analysisPasses, m.keptPasses, m.changedPasses, m.finalPasses};
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) sum += static_cast<float>(counts[k]) * m.passWeights[k + 1];
    if (sum == 0.0f) return 1.0f;
    for (int k = 0; k < 4; ++k)
        if (counts[k] != 0) return m.passWeights[k + 1] / sum;
    return 1.0f;
}

HostStatus JVTCompBeginPass(CompressorInstance* c, uint32_t passModeFlags, uint32_t /*flags*/,
                            HostRef multipassStorage) {
    if (!c) return host::kParamErr;
    if (c->countingPass) {
        c->rpct = 0.1f;
        return host::kNoErr;
    }
    c->multipassStorage = multipassStorage;
    if (!c->encoder) {
        if (int32_t s = CreateEncoderSession(c); s != 0) return static_cast<HostStatus>(s);
    }
    if (passModeFlags & host::kPassModeOutputPass) {
        if (Status s = JVTLibEncoMarkFinalPass(c->encoder); s != Status::kOk)
            return static_cast<HostStatus>(ToInt(s));
    }
    (void)JVTLibEncoSetPassFlag(c->encoder, (passModeFlags & host::kPassModeWithFlag) ? 1 : 0);
    uint32_t next = 0;
    if (Status s = JVTLibEncoGetPassByte(c->encoder, &next); s != Status::kOk)
        return static_cast<HostStatus>(ToInt(s));
    if (next == kPassSingle || next == kPassFinal) MaybeWriteCompatibilityUuid(c);
    if (Status s = JVTLibEncoBeginPass(c->encoder, c->outputFraming, next); s != Status::kOk)
        return static_cast<HostStatus>(ToInt(s));
    c->submittedFrames = 0;
    c->storageIndex = 0;
    if (next == kPassFinal) {
        if (int32_t s = PublishAvcConfig(c); s != 0) return static_cast<HostStatus>(s);
    }
    MultipassParams m{};
    if (Status s = JVTLibEncoGetMultipassParams(c->encoder, &m); s != Status::kOk)
        return static_cast<HostStatus>(ToInt(s));
    c->rpct = MultipassShare(m);
    return host::kNoErr;
}

HostStatus JVTCompEndPass(CompressorInstance* c) {
    if (!c) return host::kParamErr;
    if (c->countingPass) return host::kNoErr;
    if (c->encoder) {
        for (uint32_t calls = 0; calls < kPumpCallLimit; ++calls) {
            uint8_t more = 0;
            if (int32_t s = PumpEncoder(c, 0, nullptr, &more); s != 0)
                return static_cast<HostStatus>(s);
            if (more == 0) break;
        }
    }
    ReleasePendingFrames(c);
    return host::kNoErr;
}

HostStatus JVTCompProcessBetweenPasses(CompressorInstance* c, HostRef multipassStorage,
                                       uint8_t* interpolate, uint32_t* nextPassFlags) {
    if (!c) return host::kParamErr;
    c->multipassStorage = multipassStorage;
    uint32_t answer = host::kPassAnswerFirst;
    if (c->countingPass) {
        if (c->frameCount != 0) {
            c->countingPass = 0;
            answer = host::kPassAnswerFirst;
        } else {
            answer = host::kPassAnswerRepeat;
        }
    } else if (c->encoder) {
        uint32_t next = 0;
        if (Status s = JVTLibEncoGetPassByte(c->encoder, &next); s != Status::kOk)
            return static_cast<HostStatus>(ToInt(s));
        if (Status s = JVTLibEncoProcessBetweenPasses(c->frameCount, c->encoder, &next);
            s != Status::kOk) {
            return static_cast<HostStatus>(ToInt(s));
        }
        if (next == kPassSingle) {
            answer = host::kPassAnswerDone;
        } else if (next == kPassFinal) {
            answer = host::kPassAnswerOutput;
        } else {
            answer = host::kPassAnswerFirst;
            (void)JVTLibEncoSetPassFlag(c->encoder, 0);
        }
    }
    if (JVTLibEncoIsOpen(c->encoder)) answer &= ~host::kPassModeFlagE;
    if (nextPassFlags) *nextPassFlags = answer;
    if (interpolate) *interpolate = 1;
    return host::kNoErr;
}

}  // namespace zx
