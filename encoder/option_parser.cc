// The word loop of the option string. The derivations that follow it are in
// option_derivation.cc.
#include "encoder/option_parser.h"

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/simd.h"
#include "encoder/option_state.h"
#include "encoder/option_words.h"

namespace zx {

namespace option_detail {

// Shared by the range check and by the handlers, so a word is judged and stored from the same
// reading. A word with no leading number reads as 0, and text after the digits is ignored: "12abc"
// gives 12. The word must not be null.
int64_t ParseInteger(const char* s) {
    // As the C library's atoi/atol: blanks, an optional sign, digits; anything else ends the
    // number. Saturates instead of overflowing; the caller keeps the low bits it needs.
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    bool negative = false;
    // One sign at most is consumed. In "+-5" the second sign is not a digit, so the digit loop
    // stops at once and the result is 0.
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        const int d = *s - '0';
        // Tests before multiplying, because signed overflow is undefined. INT64_MAX ends in 807:
        // with v = 922337203685477580 a next digit 7 still passes and gives exactly INT64_MAX,
        // while a next digit 8 lowers the limit to ...579 and saturates.
        if (v > (INT64_MAX - d) / 10) {
            v = INT64_MAX;
            while (*s >= '0' && *s <= '9') ++s;
            break;
        }
        v = v * 10 + d;
    }
    // v is at most INT64_MAX, so the negation cannot overflow; the lowest result is -INT64_MAX,
    // one above INT64_MIN.
    return negative ? -v : v;
}

// Formats the reason into the caller's OptionRefusal, if there is one, and hands back kParam, so
// that a failing check can be written as a single return statement. A reason longer than the text
// array is cut by vsnprintf and still ends in a null character. The state pointer itself must not
// be null.
Status Refuse(ParseState* st, const char* format, ...) {
    if (st->refusal) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(st->refusal->text, sizeof st->refusal->text, format, args);
        va_end(args);
    }
    return Status::kParam;
}

}  // namespace option_detail

namespace {

using option_detail::ParseInteger;
using option_detail::ParseState;
using option_detail::Refuse;

// ---- The values each option word takes --------------------------------------------------------

// An interval of integer (as atoi reads them) or real (as atof reads them) values, narrowed to a
// set where `allowed` is given; `text` then says what the set is.
struct ValueRange {
    // Selects the reader in InRange: strtod when true, ParseInteger when false. It also selects
    // the number format in RangeText.
    bool real;
    // Both bounds are inclusive. Integer bounds are kept as double too, which represents all
    // 32-bit integers exactly, so one comparison serves both kinds.
    double lo, hi;
    // Consulted only for values already inside lo..hi. A plain function pointer is enough because
    // the lambdas capture nothing, and it keeps the ranges constexpr.
    bool (*allowed)(double) = nullptr;
    const char* text = nullptr;
};

// The largest upper bound used for integers. A value that passes it fits an int32_t, so the
// narrowing in OptionCtx::Int loses nothing for words checked against it.
constexpr double kInt32Max = 2147483647.0;

// Leaves allowed and text null, which means that the whole interval is accepted and RangeText
// builds the wording from the bounds.
constexpr ValueRange Ints(double lo, double hi) { return {false, lo, hi}; }
constexpr ValueRange Reals(double lo, double hi) { return {true, lo, hi}; }
constexpr ValueRange kSwitch = Ints(0, 1);
constexpr ValueRange kQp = Ints(0, 51);
constexpr ValueRange kByte = Ints(0, 255);

// The bounds alone would let 70 or 99 through; the predicate reduces the interval to four values,
// and the text replaces "66..100" in the refusal.
constexpr ValueRange kProfiles{false, 66, 100,
                               [](double v) { return v == 66 || v == 77 || v == 88 || v == 100; },
                               "66, 77, 88 or 100"};
// A key-frame interval in seconds: -1 for none, or a duration.
constexpr ValueRange kIntervalSeconds{true, -1, 100000, [](double v) { return v == -1 || v >= 0; },
                                      "-1 or 0..100000"};
// aspect_ratio_idc: the table of H.264 Table E-1, or 255 (Extended_SAR).
constexpr ValueRange kAspectRatioIdc{false, 0, 255, [](double v) { return v <= 16 || v == 255; },
                                     "0..16 or 255"};

// One row covers one value of one word. A word with several values has a row for each value that
// is checked, as "-73" has with indexes 0 and 1; the order of the rows decides only which bad
// value is reported first.
struct ValueRule {
    std::string_view word;
    uint8_t index;  // which value of the word
    ValueRange range;
};

// The ranges of the words with a fixed number of values. H.264 bounds the QPs (0..51), the
// chroma QP offset (-12..12), the references, the deblocking offsets (-6..6) and the aspect
// ratio; the picture order count lsb of 7 bits keeps an anchor distance below 32 frames; the
// others are the values the encoder gives a meaning. Words not listed take any value: those
// with no effect, the letter of "-101", the words of "-09" and "-114", the clamped "-131" and
// the two-way "-38"; the variable-length words check their values themselves.
constexpr ValueRule kValueRules[] = {
    {"-20", 0, Ints(0, kInt32Max)},
    {"-21", 0, Reals(0.001, 1000)},
    {"-34", 0, Ints(1, 36864)},
    {"-35", 0, Ints(0, kInt32Max)},  // counts above 64 become 64
    {"-70", 0, Ints(0, kInt32Max)},
    {"-11", 0, kSwitch},
    {"-118", 0, Ints(0, kMaxHierarchyLevels)},
    {"-119", 0, Ints(0, 8)},
    {"-06", 0, Ints(0, 31)},
    {"-111", 0, Ints(0, 31)},
    {"-113", 0, Ints(0, 52)},
    {"-135", 0, kSwitch},
    {"-134", 0, kSwitch},
    {"-37", 0, kSwitch},
    {"-110", 0, Ints(0, 1023)},
    {"-08", 0, kQp},
    {"-27", 0, kQp},
    {"-28", 0, kQp},
    {"-29", 0, kQp},
    {"-63", 0, Ints(-12, 12)},
    {"-22", 0, Ints(0, 8388608)},  // 0: from the seconds form; 8388608: none
    {"-23", 0, Ints(0, 8388608)},
    {"-75", 0, kIntervalSeconds},
    {"-76", 0, kIntervalSeconds},
    {"-30", 0, kByte},  // every value chooses a model (or none) by its bits
    {"-106", 0, kSwitch},
    {"-108", 0, kSwitch},
    {"-109", 0, kSwitch},
    {"-103", 0, kByte},
    {"-25", 0, Ints(0, kInt32Max)},  // the context caps the range at 2047
    {"-26", 0, Ints(0, 2047)},
    {"-105", 0, Ints(0, 2048)},
    {"-32", 0, Ints(1, 32)},  // 16 frames: checked at the end
    {"-14", 0, Ints(0, 2)},
    {"-16", 0, Ints(0, 3)},
    {"-15", 0, Ints(0, 5)},
    {"-17", 0, Ints(0, 4)},
    {"-18", 0, Ints(0, 2)},
    {"-19", 0, kSwitch},
    {"-60", 0, Ints(0, 24)},
    {"-44", 0, kSwitch},
    {"-132", 0, kSwitch},
    {"-40", 0, Ints(0, 3)},
    {"-102", 0, kSwitch},
    {"-46", 0, kByte},
    {"-65", 0, kByte},
    {"-88", 0, Reals(0, 255)},  // the product with the frame rate is checked at the end
    {"-77", 0, Reals(0, 255)},
    {"-123", 0, kSwitch},
    {"-66", 0, kSwitch},
    {"-71", 0, kSwitch},
    {"-73", 0, kSwitch},
    {"-73", 1, kSwitch},
    {"-120", 0, kSwitch},
    {"-124", 0, Ints(0, 4)},
    {"-127", 0, Ints(0, 65535)},
    {"-127", 1, kByte},
    {"-125", 0, kSwitch},
    {"-126", 0, kByte},
    {"-10", 0, Ints(0, 127)},
    {"-72", 0, Reals(0, 1000)},
    {"-72", 1, Ints(0, kInt32Max)},
    {"-72", 2, kSwitch},
    {"-72", 3, kSwitch},
    {"-90", 0, kSwitch},
    {"-137", 0, kSwitch},
    {"-181", 0, kSwitch},
    {"-62", 0, Ints(-32768, 32767)},
    {"-64", 0, kSwitch},
    {"-150", 0, kSwitch},
    {"-151", 0, kSwitch},
    {"-152", 0, kSwitch},
    {"-156", 0, kSwitch},
    {"-153", 0, kProfiles},
    {"-104", 0, kSwitch},
    {"-112", 0, kSwitch},
    {"-61", 0, kSwitch},
    {"-138", 0, kSwitch},
    {"-121", 0, kSwitch},
    {"-122", 0, Ints(0, kInt32Max)},
    {"-133", 0, kSwitch},
    {"-136", 0, kByte},
    {"-136", 1, kByte},
    {"-190", 0, kSwitch},
    // The fast search's steps no larger than their defaults: more would reach beyond the
    // margins of the reference planes.
    {"-191", 0, Ints(0, 2)},
    {"-192", 0, Ints(0, 1)},
    {"-193", 0, Ints(0, 8)},
};

// Ranges of the variable-length words' values.
constexpr ValueRange kDeblockModes = Ints(0, 4);
// Applied to both offsets of "-24 3"; the bounds fit the int8_t fields that receive them.
constexpr ValueRange kDeblockOffsets = Ints(-6, 6);
// The upper bound fits the int16_t crop fields, so the casts in the "-69" handler keep the value.
constexpr ValueRange kCropOffsets = Ints(0, 8192);
// Starts at 1, so a limit of zero bits is refused instead of being stored.
constexpr ValueRange kLimitBits = Ints(1, kInt32Max);
// Milliseconds whose conversion to 90 kHz ticks stays within 32 bits.
constexpr ValueRange kLimitMillis = Ints(1, 47721);
// Zero is refused for either side, so an explicit sample aspect ratio has no zero term.
constexpr ValueRange kSarSize = Ints(1, 65535);

// Yields the part of a refusal that names the accepted values: the range's own text if it has one,
// otherwise the two bounds, such as "0..51".
std::string RangeText(const ValueRange& r) {
    if (r.text) return r.text;
    char b[64];
    // The two formats differ for a reason: %g keeps fractions short ("0.001..1000") but rounds to
    // six significant digits, which would print 2147483647 as 2.14748e+09. Integer bounds
    // therefore use %.0f.
    if (r.real) {
        std::snprintf(b, sizeof b, "%g..%g", r.lo, r.hi);
    } else {
        std::snprintf(b, sizeof b, "%.0f..%.0f", r.lo, r.hi);
    }
    return b;
}

// Reads the word in the way the range asks for and tests the result. The value read is stored
// through the pointer even when the answer is false. The conversion of a 64-bit integer to double
// can round only above 2^53, far outside the integer bounds in use, so rounding cannot turn a
// refusal into an acceptance.
bool InRange(const ValueRange& r, const char* word, double* value) {
    if (r.real) {
        *value = std::strtod(word, nullptr);
        // strtod accepts words such as "inf" and "nan" and returns an infinity for 1e999; they are
        // turned away before the comparisons.
        if (!std::isfinite(*value)) return false;
    } else {
        *value = static_cast<double>(ParseInteger(word));
    }
    // The predicate runs last, so it sees only numbers within the bounds.
    return *value >= r.lo && *value <= r.hi && (!r.allowed || r.allowed(*value));
}

// kOk, or kParam with the word, the value and the range as the reason.
Status CheckValue(ParseState& st, std::string_view option, const char* word, const ValueRange& r) {
    // Needed only as a place for InRange to write to. The number is dropped here, and the handler
    // reads the word again when it stores it.
    double v = 0;
    if (InRange(r, word, &v)) return Status::kOk;
    // The option is a string_view and carries its length, hence %.*s. A plain range gives "-08 60
    // refused: the value must be in 0..51"; a range with its own text drops the "in": "-153 70
    // refused: the value must be 66, 77, 88 or 100".
    return Refuse(&st, "%.*s %s refused: the value must be %s%s", static_cast<int>(option.size()),
                  option.data(), word, r.text ? "" : "in ", RangeText(r).c_str());
}

// Runs before the option's handler, so a value refused here leaves that option's fields as they
// were. The caller must have made sure that count words are present. A word without rows in
// kValueRules passes unchecked.
Status CheckFixedValues(ParseState& st, std::string_view option, const char* const* values,
                        int32_t count) {
    for (const ValueRule& rule : kValueRules) {
        // The scan goes on after a match because a word can own several rows. The index test keeps
        // a row from reaching past the words that belong to the option.
        if (rule.word != option || rule.index >= count) continue;
        if (Status s = CheckValue(st, option, values[rule.index], rule.range); s != Status::kOk)
            return s;
    }
    return Status::kOk;
}

// The words an option reads: v[0 .. available - 1] exist and are not null.
struct OptionCtx {
    // The caller's parameter block itself, not a copy: what a handler stores stays there even if a
    // later word is refused.
    EncoderParams& p;
    // Holds what must survive until the whole string is read, such as the look-ahead values and
    // the request for plain kernels, and carries the place for the refusal text.
    ParseState& st;
    // Points just behind the option word, so v[0] is the option's first value.
    const char* const* v;
    // Counts all words left after the option, including later options and their values, not just
    // the ones meant for this option.
    int32_t available;
    // Starts as the table's value count, which is -1 for the variable-length options. Each of
    // those must set it on every path that returns kOk: left at -1, the loop index would advance
    // by 0 and the same word would be read again without end.
    int32_t consumed;  // set by the options that read a variable number of words

    // Takes a count, not an index: Has(3) must hold before v[2] is read.
    bool Has(int32_t n) const { return n <= available; }
    // Value k of the option `word` against a range (the variable-length words).
    Status Check(std::string_view word, int k, const ValueRange& r) const {
        return CheckValue(st, word, v[k], r);
    }
    // Keeps the low 32 bits. For a word with a range the full 64-bit value has been tested first,
    // so a number that would wrap into the range is already refused.
    int32_t Int(int k) const { return static_cast<int32_t>(ParseInteger(v[k])); }
    // For handlers that must compare or clamp the value before it is narrowed.
    int64_t Long(int k) const { return ParseInteger(v[k]); }
};

// A real value as atof reads it. Values that are not finite, or that a single-precision field
// cannot hold, are refused: nothing downstream is defined for them.
Status ReadReal(const char* word, bool single, double* out) {
    // On refusal the output is left untouched, so callers must test the status before using it.
    const double d = std::strtod(word, nullptr);
    if (!std::isfinite(d)) return Status::kParam;
    // Converting a double beyond the float range to float is undefined, so this test has to come
    // before the cast in RealF32. 1e39 is refused when single is set and accepted otherwise.
    if (single && std::fabs(d) > static_cast<double>(FLT_MAX)) return Status::kParam;
    *out = d;
    return Status::kOk;
}

// Reads the option's first value into a float field, which changes only on success. The options
// that use it all have a range in kValueRules, so a bad word has normally been refused there, with
// a reason text, before this runs.
Status RealF32(OptionCtx& c, float* field) {
    double d = 0;
    if (Status s = ReadReal(c.v[0], true, &d); s != Status::kOk) return s;
    *field = static_cast<float>(d);
    return Status::kOk;
}

using Apply = Status (*)(OptionCtx&);

// Describes one option for the word loop: how to recognise it, how many words to demand and check
// beforehand, and what to do with them. The entry's position in kOptions doubles as its number
// when it is marked as given.
struct OptionEntry {
    std::string_view word;
    // A positive count makes the loop check presence and ranges before the handler runs. With -1
    // the handler must do both itself through Has and Check.
    int8_t values;  // words read after the option; -1: the handler decides and sets consumed
    // Handlers are lambdas without captures, so they convert to this pointer type and the table
    // can be constexpr; all they work on arrives in the OptionCtx.
    Apply apply;    // null: only marked as given
};

// Short name for the handlers in the table below.
constexpr Status kOk = Status::kOk;

// The recognition table, in the parser's order (kOptionWords lists the same words).
constexpr OptionEntry kOptions[] = {
    {"-00", 0, [](OptionCtx& c) { return Refuse(&c.st, "-00 refused: it ends the parse"); }},
    {"-20", 1,
     [](OptionCtx& c) {
         // The range starts at 0, so the cast to unsigned cannot turn a negative number into a
         // huge rate.
         c.p.bitRate = static_cast<uint32_t>(c.Int(0));
         return kOk;
     }},
    {"-21", 1, [](OptionCtx& c) { return RealF32(c, &c.p.frameRate); }},
    {"-34", 1,
     [](OptionCtx& c) {
         c.p.sliceCount = static_cast<uint32_t>(c.Int(0));
         // A slice count given as an option also clears this flag, so a value the caller had put
         // in the block does not outlive it.
         c.p.sliceLayoutFlag = 0;
         return kOk;
     }},
    {"-35", 1,
     [](OptionCtx& c) {
         // Negative counts are refused by the range (they would become counts near 2^32).
         const int64_t n = c.Long(0);
         // The limit is applied to the 64-bit value, before narrowing. Cast directly, 200 would
         // become -56 in an int8_t; limited first, it is stored as 64.
         c.p.threadCount = static_cast<int8_t>(n > 64 ? 64 : n);
         return kOk;
     }},
    {"-36", 1, [](OptionCtx&) { return kOk; }},
    {"-70", 1,
     [](OptionCtx& c) {
         c.p.frameCount = static_cast<int32_t>(c.Long(0));
         return kOk;
     }},
    {"-01", 1, [](OptionCtx&) { return kOk; }},
    {"-11", 1,
     [](OptionCtx& c) {
         c.p.bufferModelOption = static_cast<uint32_t>(c.Int(0));
         return kOk;
     }},
    {"-69", -1,
     [](OptionCtx& c) {
         c.p.cropEnabled = 1;
         // The loop checks nothing beforehand for an option with -1 values, so the four words must
         // be shown to exist before they are read.
         if (!c.Has(4)) return Refuse(&c.st, "-69 refused: it needs 4 values");
         // All four values pass before the first is stored, so a refused value cannot leave old
         // and new offsets mixed.
         for (int k = 0; k < 4; ++k) {
             if (Status s = c.Check("-69", k, kCropOffsets); s != Status::kOk) return s;
         }
         // The words come in the order left, right, top, bottom.
         c.p.cropLeft = static_cast<int16_t>(c.Int(0));
         c.p.cropRight = static_cast<int16_t>(c.Int(1));
         c.p.cropTop = static_cast<int16_t>(c.Int(2));
         c.p.cropBottom = static_cast<int16_t>(c.Int(3));
         c.consumed = 4;
         return kOk;
     }},
    {"-118", 1,
     [](OptionCtx& c) {
         c.p.hierarchyLevels = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-119", 1,
     [](OptionCtx& c) {
         c.p.qpStepScaling = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-06", 1,
     [](OptionCtx& c) {
         c.p.bFrames = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-111", 1,
     [](OptionCtx& c) {
         // Writes the same field as "-06", so the later of the two in the string decides. The word
         // loop also marks both under one position.
         c.p.bFrames = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-24", -1,
     [](OptionCtx& c) {
         if (!c.Has(1)) return Refuse(&c.st, "-24 refused: it needs a value");
         if (Status s = c.Check("-24", 0, kDeblockModes); s != Status::kOk) return s;
         // Stored after the range check, which rules out values that the cast to 8 bits could
         // change into a valid mode.
         c.p.deblockingMode = static_cast<uint8_t>(c.Int(0));
         // Correct for modes other than 3; mode 3 raises it below once its offsets are read.
         c.consumed = 1;
         // Mode 3 alone takes two more words. "-24 3 -2 1" sets alpha to -2 and beta to 1 and
         // consumes 3 words, while "-24 1" consumes 1 and leaves the offsets as they were.
         if (c.p.deblockingMode == 3) {
             if (!c.Has(3)) return Refuse(&c.st, "-24 3 refused: mode 3 needs its two offsets");
             for (int k = 1; k <= 2; ++k) {
                 if (Status s = c.Check("-24", k, kDeblockOffsets); s != Status::kOk) return s;
             }
             c.p.deblockAlphaOffset = static_cast<int8_t>(c.Int(1));
             c.p.deblockBetaOffset = static_cast<int8_t>(c.Int(2));
             c.consumed = 3;
         }
         return kOk;
     }},
    {"-113", 1,
     [](OptionCtx& c) {
         c.p.deblockQpThreshold = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-135", 1,
     [](OptionCtx& c) {
         c.p.privateSeiFlagA = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-134", 1,
     [](OptionCtx& c) {
         c.p.privateSeiFlagB = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-43", 0,
     [](OptionCtx& c) {
         // An option without values stores a constant, so giving it twice has the same effect as
         // giving it once.
         c.p.skipNonRefDeblocking = 1;
         return kOk;
     }},
    {"-37", 1,
     [](OptionCtx& c) {
         c.p.cabac = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-38", 1,
     [](OptionCtx& c) {
         // Has no range row: 5 is stored as 1, while 0 and -5 are stored as 0.
         c.p.rateModelSwitchD = c.Int(0) > 0 ? 1 : 0;
         return kOk;
     }},
    {"-110", 1,
     [](OptionCtx& c) {
         c.p.quality = static_cast<uint16_t>(c.Int(0));
         return kOk;
     }},
    {"-08", 1,
     [](OptionCtx& c) {
         c.p.qp = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-27", 1,
     [](OptionCtx& c) {
         c.p.qpI = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-28", 1,
     [](OptionCtx& c) {
         c.p.qpP = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-29", 1,
     [](OptionCtx& c) {
         c.p.qpB = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-63", 1,
     [](OptionCtx& c) {
         c.p.chromaQpOffset = static_cast<int16_t>(c.Int(0));
         return kOk;
     }},
    {"-22", 1,
     [](OptionCtx& c) {
         c.p.keyFrameInterval = c.Int(0);
         return kOk;
     }},
    {"-23", 1,
     [](OptionCtx& c) {
         c.p.syncFrameInterval = c.Int(0);
         return kOk;
     }},
    {"-75", 1, [](OptionCtx& c) { return RealF32(c, &c.p.keyFrameIntervalSeconds); }},
    {"-76", 1, [](OptionCtx& c) { return RealF32(c, &c.p.syncFrameIntervalSeconds); }},
    {"-30", 1,
     [](OptionCtx& c) {
         c.p.rateModel = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-31", 0,
     [](OptionCtx& c) {
         c.p.rateModelSwitchA = 1;
         return kOk;
     }},
    {"-106", 1,
     [](OptionCtx& c) {
         c.p.intervalsFromSeconds = static_cast<uint32_t>(c.Int(0));
         return kOk;
     }},
    {"-108", 1,
     [](OptionCtx& c) {
         c.p.rateModelSwitchB = static_cast<uint32_t>(c.Int(0));
         return kOk;
     }},
    {"-109", 1,
     [](OptionCtx& c) {
         c.p.rateModelSwitchC = static_cast<uint32_t>(c.Int(0));
         return kOk;
     }},
    {"-103", 1,
     [](OptionCtx& c) {
         c.p.frameBitsFactor = static_cast<uint32_t>(c.Long(0));
         return kOk;
     }},
    {"-25", 1,
     [](OptionCtx& c) {
         c.p.searchRange = static_cast<uint32_t>(c.Int(0));
         return kOk;
     }},
    {"-26", 1,
     [](OptionCtx& c) {
         c.p.searchRange2 = static_cast<uint32_t>(c.Int(0));
         return kOk;
     }},
    {"-105", 1,
     [](OptionCtx& c) {
         c.p.mvRangeLimit = static_cast<uint32_t>(c.Int(0));
         return kOk;
     }},
    {"-32", 1,
     [](OptionCtx& c) {
         c.p.refFrames = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-14", 1,
     [](OptionCtx& c) {
         c.p.classMapMode = static_cast<int8_t>(c.Int(0));
         return kOk;
     }},
    {"-16", 1,
     [](OptionCtx& c) {
         c.p.intraGateMode = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-15", 1,
     [](OptionCtx& c) {
         c.p.searchMode = static_cast<int8_t>(c.Int(0));
         return kOk;
     }},
    {"-17", 1,
     [](OptionCtx& c) {
         c.p.split8x8Mode = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-92", 0,
     [](OptionCtx& c) {
         c.p.vuiEnabled = 1;
         return kOk;
     }},
    {"-18", 1,
     [](OptionCtx& c) {
         c.p.earlySkipMode = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-19", 1,
     [](OptionCtx& c) {
         c.p.earlySkipFallback = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-41", 0,
     [](OptionCtx& c) {
         c.p.intra16x16Only = 1;
         return kOk;
     }},
    {"-42", 0,
     [](OptionCtx& c) {
         c.p.intra4x4Only = 1;
         return kOk;
     }},
    {"-93", 0,
     [](OptionCtx& c) {
         c.p.intra8x8Only = 1;
         return kOk;
     }},
    {"-95", 0,
     [](OptionCtx& c) {
         c.p.transform8x8Only = 1;
         return kOk;
     }},
    {"-48", 0,
     [](OptionCtx& c) {
         c.p.intraOnly = 1;
         return kOk;
     }},
    {"-49", 0,
     [](OptionCtx& c) {
         c.p.noIntraInP = 1;
         return kOk;
     }},
    {"-50", 0,
     [](OptionCtx& c) {
         c.p.noIntraInB = 1;
         return kOk;
     }},
    {"-51", 0,
     [](OptionCtx& c) {
         // This option and the next three clear a field where their neighbours set one. No entry
         // in the table stores 1 in these four fields.
         c.p.pSkipOn = 0;
         return kOk;
     }},
    {"-52", 0,
     [](OptionCtx& c) {
         c.p.bSkipOn = 0;
         return kOk;
     }},
    {"-53", 0,
     [](OptionCtx& c) {
         c.p.bDirectOn = 0;
         return kOk;
     }},
    {"-54", 0,
     [](OptionCtx& c) {
         c.p.b8x8On = 0;
         return kOk;
     }},
    {"-55", 0,
     [](OptionCtx& c) {
         c.p.pNoSub8x8 = 1;
         return kOk;
     }},
    {"-56", 0,
     [](OptionCtx& c) {
         c.p.bNoSub8x8 = 1;
         return kOk;
     }},
    {"-57", 0,
     [](OptionCtx& c) {
         c.p.p16x16Only = 1;
         return kOk;
     }},
    {"-58", 0,
     [](OptionCtx& c) {
         c.p.b16x16Only = 1;
         return kOk;
     }},
    {"-59", 0,
     [](OptionCtx& c) {
         c.p.bExcludedPrediction = 2;
         return kOk;
     }},
    {"-96", 0,
     [](OptionCtx& c) {
         c.p.fastPathOption = 1;
         return kOk;
     }},
    {"-91", 0,
     [](OptionCtx& c) {
         c.p.skipNxNOnFlat = 1;
         return kOk;
     }},
    {"-60", 1,
     [](OptionCtx& c) {
         c.p.rdShortlistSize = static_cast<int8_t>(c.Int(0));
         return kOk;
     }},
    {"-44", 1,
     [](OptionCtx& c) {
         c.p.directSpatial = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-47", 0,
     [](OptionCtx& c) {
         c.p.direct8x8Inference = 1;
         return kOk;
     }},
    {"-131", 1,
     [](OptionCtx& c) {
         // Taken as unsigned on purpose of the single comparison that follows: 70000 is limited to
         // 65535, and -1, which becomes 4294967295, ends at 65535 as well.
         const auto v = static_cast<uint32_t>(c.Int(0));
         c.p.lambdaCap = static_cast<uint16_t>(v > 65535 ? 65535 : v);
         return kOk;
     }},
    {"-132", 1,
     [](OptionCtx& c) {
         c.p.skipPenaltyMode = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-40", 1,
     [](OptionCtx& c) {
         c.p.intraRefreshMode = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-102", 1,
     [](OptionCtx& c) {
         c.p.extraFrameStats = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-45", 0,
     [](OptionCtx& c) {
         c.p.analysisOnly = 1;
         return kOk;
     }},
    {"-46", 1,
     [](OptionCtx& c) {
         c.p.lookaheadDepth = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-65", 1,
     [](OptionCtx& c) {
         // Goes to the parse state, not to the parameter block, as do the two seconds forms after
         // it. DeriveAfterParse receives that state once all the words are read.
         c.st.lookaheadFrames = c.Int(0);
         return kOk;
     }},
    {"-88", 1, [](OptionCtx& c) { return RealF32(c, &c.st.lookaheadDepthSeconds); }},
    {"-77", 1, [](OptionCtx& c) { return RealF32(c, &c.st.lookaheadFramesSeconds); }},
    {"-123", 1,
     [](OptionCtx& c) {
         c.p.analysisJobFlag = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-66", 1,
     [](OptionCtx& c) {
         c.p.motionAnalysis = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-71", 1,
     [](OptionCtx& c) {
         c.p.motionSceneCuts = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-73", 2,
     [](OptionCtx& c) {
         // The two words are separate switches, and each has its own row in kValueRules; both have
         // passed before either is stored.
         c.p.adaptiveFrameTypes = static_cast<uint8_t>(c.Int(0));
         c.p.sceneCutKeyFrames = static_cast<int16_t>(c.Int(1));
         return kOk;
     }},
    {"-120", 1,
     [](OptionCtx& c) {
         c.p.reduceRefFrames = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-171", 1, [](OptionCtx&) { return kOk; }},
    {"-172", 1, [](OptionCtx&) { return kOk; }},
    {"-173", 1, [](OptionCtx&) { return kOk; }},
    {"-174", 1, [](OptionCtx&) { return kOk; }},
    {"-124", 1,
     [](OptionCtx& c) {
         c.p.analysisLevel = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-127", 2,
     [](OptionCtx& c) {
         c.p.analysisSpacing = static_cast<uint16_t>(c.Int(0));
         c.p.analysisSkipMode = static_cast<uint8_t>(c.Int(1));
         return kOk;
     }},
    {"-125", 1,
     [](OptionCtx& c) {
         c.p.sourcePictureFlag = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-126", 1,
     [](OptionCtx& c) {
         c.p.lookaheadPictures = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-10", 1,
     [](OptionCtx& c) {
         c.p.passCount = static_cast<int8_t>(c.Int(0));
         return kOk;
     }},
    {"-09", 1,
     [](OptionCtx& c) {
         // Stores the pointer, not a copy, so the caller's word must stay valid for as long as the
         // parameter block is used. The word is taken whatever it starts with.
         c.p.statsFileName = c.v[0];
         return kOk;
     }},
    {"-72", 5,
     [](OptionCtx& c) {
         double seconds = 0;
         // Read without the single-precision limit, and into a local first, so the field changes
         // only if the word is accepted.
         if (Status s = ReadReal(c.v[0], false, &seconds); s != Status::kOk) return s;
         c.p.bufferSeconds = seconds;
         c.p.bufferBitRate = static_cast<uint32_t>(c.Int(1));
         c.p.bufferStartFull = static_cast<uint32_t>(c.Int(2));
         c.p.bufferLowWater = static_cast<uint32_t>(c.Int(3));
         // The fifth value has no row in kValueRules and is compared as text. "01" is refused
         // here, although a numeric reading would make it 1.
         if (std::strcmp(c.v[4], "0") != 0 && std::strcmp(c.v[4], "1") != 0)
             return Refuse(&c.st, "-72 ... %s refused: the fifth value must be 0 or 1", c.v[4]);
         // Only "0" and "1" get this far, so the first character decides.
         c.p.bufferFlag = c.v[4][0] == '1' ? 1 : 0;
         return kOk;
     }},
    {"-90", 1,
     [](OptionCtx& c) {
         c.p.cbr = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-137", 1,
     [](OptionCtx& c) {
         c.p.passPlanOptionB = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-181", 1,
     [](OptionCtx& c) {
         c.p.rateLimitFlag = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-180", -1,
     [](OptionCtx& c) {
         if (!c.Has(1)) return Refuse(&c.st, "-180 refused: it needs a count");
         const auto low = static_cast<uint8_t>(c.Int(0));
         // A count above 8 is cut to 8, and the number of words demanded follows the cut value:
         // "-180 12" needs 8 pairs, that is 16 words after the count. The cut also bounds the
         // indexes into the two limit arrays.
         const int n = low > 8 ? 8 : low;
         c.p.rateLimitCount = static_cast<uint8_t>(n);
         if (!c.Has(1 + 2 * n))
             return Refuse(&c.st, "-180 refused: %d pairs of bits and milliseconds must follow", n);
         // Pair k lies at words 1 + 2k and 2 + 2k, behind the count: pair 1 is words 3 and 4. The
         // pairs are checked in a loop of their own, so no entry of the arrays changes unless all
         // pairs are good.
         for (int k = 0; k < n; ++k) {
             if (Status s = c.Check("-180", 1 + 2 * k, kLimitBits); s != Status::kOk) return s;
             // The top of the millisecond range is the last whole number whose product with 90000
             // stays below 2^32 = 4294967296: 47721 gives 4294890000, 47722 gives 4294980000.
             if (Status s = c.Check("-180", 2 + 2 * k, kLimitMillis); s != Status::kOk) return s;
         }
         for (int k = 0; k < n; ++k) {
             c.p.rateLimitBits[k] = static_cast<uint32_t>(c.Int(1 + 2 * k));
             c.p.rateLimitMillis[k] = static_cast<uint32_t>(c.Int(2 + 2 * k));
         }
         // The count itself plus two words per pair: 5 for two pairs, 1 when the count is 0.
         c.consumed = 1 + 2 * n;
         return kOk;
     }},
    {"-186", -1,
     [](OptionCtx& c) {
         if (!c.Has(1)) return Refuse(&c.st, "-186 refused: it needs a value");
         if (Status s = c.Check("-186", 0, kAspectRatioIdc); s != Status::kOk) return s;
         c.p.aspectRatioIdc = static_cast<uint32_t>(c.Int(0));
         c.consumed = 1;
         // Only 255 is followed by an explicit size. "-186 255 4 3" stores 4 and 3 and consumes 3
         // words; "-186 1" consumes 1 and leaves sarWidth and sarHeight alone.
         if (c.p.aspectRatioIdc == 255) {
             if (!c.Has(3)) return Refuse(&c.st, "-186 255 refused: it needs a width and a height");
             for (int k = 1; k <= 2; ++k) {
                 if (Status s = c.Check("-186", k, kSarSize); s != Status::kOk) return s;
             }
             c.p.sarWidth = static_cast<uint32_t>(c.Int(1));
             c.p.sarHeight = static_cast<uint32_t>(c.Int(2));
             c.consumed = 3;
         }
         return kOk;
     }},
    {"-62", 1,
     [](OptionCtx& c) {
         c.p.rateLimitLevel = static_cast<int16_t>(c.Int(0));
         return kOk;
     }},
    {"-64", 1,
     [](OptionCtx& c) {
         c.p.adaptiveQp = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-150", 1,
     [](OptionCtx& c) {
         c.p.fieldCoding = static_cast<int8_t>(c.Int(0));
         return kOk;
     }},
    {"-151", 1,
     [](OptionCtx& c) {
         c.p.lumaOnly = static_cast<int8_t>(c.Int(0));
         return kOk;
     }},
    {"-152", 1,
     [](OptionCtx& c) {
         c.p.transform8x8 = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-156", 1,
     [](OptionCtx& c) {
         c.p.scalingMatrices = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-153", 1,
     [](OptionCtx& c) {
         c.p.profile = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-104", 1,
     [](OptionCtx& c) {
         c.p.skipMarkedFrames = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-89", 0,
     [](OptionCtx& c) {
         c.p.passScheduleFlag = 1;
         return kOk;
     }},
    {"-130", 0,
     [](OptionCtx& c) {
         // The switch is process-wide: changing it under a live codec instance would move that
         // instance onto other kernels half-way.
         if (CodecInstancesLive() != 0)
             return Refuse(&c.st, "-130 refused: codec instances are running");
         // Only noted here. The process-wide switch is changed after the whole string has been
         // accepted, so a refusal further on leaves it as it was.
         c.st.plainKernels = true;
         return kOk;
     }},
    {"-112", 1,
     [](OptionCtx& c) {
         c.p.passPlanOptionC = static_cast<uint32_t>(c.Int(0));
         return kOk;
     }},
    {"-13", 0,
     [](OptionCtx& c) {
         // Shares its field with "-61", so the one that comes later in the string decides.
         c.p.psnrEnabled = 0;
         return kOk;
     }},
    {"-33", 0,
     [](OptionCtx& c) {
         // A preset over the fields of "-14", "-15", "-16" and "-17", so order matters: "-33 -15
         // 3" ends with searchMode 3, "-15 3 -33" with 1. Only "-33" is marked as given, not the
         // four options whose fields it writes.
         c.p.classMapMode = 1;
         c.p.searchMode = 1;
         c.p.intraGateMode = 1;
         c.p.split8x8Mode = 1;
         return kOk;
     }},
    {"-39", 0, [](OptionCtx&) { return kOk; }},
    {"-61", 1,
     [](OptionCtx& c) {
         c.p.psnrEnabled = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-114", 1, [](OptionCtx&) { return kOk; }},
    {"-115", 0,
     [](OptionCtx& c) {
         c.p.reencodeOn = 1;
         return kOk;
     }},
    {"-138", 1,
     [](OptionCtx& c) {
         c.p.reencodeTrigger = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-121", 1,
     [](OptionCtx& c) {
         c.p.complexityControl = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-122", 1,
     [](OptionCtx& c) {
         c.p.complexityTarget = static_cast<uint32_t>(c.Int(0));
         return kOk;
     }},
    {"-133", 1,
     [](OptionCtx& c) {
         c.p.privateSeiAlways = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-136", 2,
     [](OptionCtx& c) {
         c.p.intraCostWeight = static_cast<uint8_t>(c.Int(0));
         c.p.interCostWeight = static_cast<uint8_t>(c.Int(1));
         return kOk;
     }},
    {"-67", 0, nullptr},
    {"-68", 0, nullptr},
    {"-74", 0, nullptr},
    {"-116", 0, nullptr},
    {"-129", 0, nullptr},
    {"-117", 0, nullptr},
    {"-128", 0, nullptr},
    {"-139", 0, nullptr},
    {"-140", 0, nullptr},
    {"-141", 0, nullptr},
    {"-142", 0, nullptr},
    {"-101", -1,
     [](OptionCtx& c) {
         // Set before the first return: as the last word of the string the option is valid on its
         // own, consumes nothing more and selects kind 0.
         c.consumed = 0;
         c.p.usageKind = 0;
         if (!c.Has(1)) return kOk;
         // If a word follows, it belongs to this option whatever it contains; letters not listed
         // below give kind 0.
         c.consumed = 1;
         // Only the first character counts, so "b" and "book" both select 2. An empty word shows
         // its terminating null here and takes the default.
         switch (c.v[0][0]) {
             case 'b':
                 c.p.usageKind = 2;
                 break;
             case 'c':
                 c.p.usageKind = 3;
                 break;
             case 'm':
                 c.p.usageKind = 5;
                 break;
             case 's':
                 c.p.usageKind = 4;
                 break;
             // A named constant among the letters. It has to differ from the four written out
             // above, since duplicate case labels do not compile.
             case kUsageKind1Letter:
                 c.p.usageKind = 1;
                 break;
             default:
                 c.p.usageKind = 0;
                 break;
         }
         return kOk;
     }},
    {"-160", 0,
     [](OptionCtx& c) {
         c.p.fastMbPath = 1;
         return kOk;
     }},
    {"-190", 1,
     [](OptionCtx& c) {
         c.p.sliceDeblocking = static_cast<uint32_t>(c.Int(0));
         return kOk;
     }},
    {"-170", 1, [](OptionCtx&) { return kOk; }},
    {"-191", 1,
     [](OptionCtx& c) {
         c.p.fastSearchParamA = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-192", 1,
     [](OptionCtx& c) {
         c.p.fastSearchParamB = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-193", 1,
     [](OptionCtx& c) {
         c.p.fastSearchParamC = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
};

// Must hold before TableMatchesWords can index both tables with one counter.
static_assert(sizeof(kOptions) / sizeof(kOptions[0]) == option_detail::kOptionCount);

// Compares the tables position by position, so the order has to agree as well as the words. A
// position found in kOptions is compared with WordPosition and passed to Mark; with the orders out
// of step, the wrong option would be marked as given.
consteval bool TableMatchesWords() {
    for (int i = 0; i < option_detail::kOptionCount; ++i) {
        if (kOptions[i].word != option_detail::kOptionWords[i]) return false;
    }
    return true;
}
// Adding an option therefore means adding it to both tables at the same place, and raising
// kOptionCount; otherwise the build stops here or at the size check.
static_assert(TableMatchesWords(), "kOptions and kOptionWords must list the same words");

// Returns the position, not the entry, because the caller needs it for marking too. The whole word
// must match: "-1" is not taken for "-11". The word must not be null.
int FindOption(const char* word) {
    for (int i = 0; i < option_detail::kOptionCount; ++i) {
        if (kOptions[i].word == word) return i;
    }
    // Tells the word loop to treat the word as a file name, a size or an error.
    return -1;
}

// Words usable from index i on: up to wordCount, ending at the first null word.
int32_t WordsFrom(const char* const* words, int32_t i, int32_t wordCount) {
    // An index equal to wordCount gives 0, which is what happens after the last word.
    int32_t n = 0;
    while (i + n < wordCount && words[i + n]) ++n;
    return n;
}

}  // namespace

// The same parse for callers that want only the status; the null makes Refuse skip the text.
Status ParseEncoderOptions(uint32_t withFileNames, uint32_t skipFirstWord, int32_t wordCount,
                           const char* const* words, EncoderParams* params) {
    return ParseEncoderOptionsExplained(withFileNames, skipFirstWord, wordCount, words, params,
                                        nullptr);
}

// Walks the words once, left to right, and writes into the caller's block as it goes. Fields that
// no word touches keep the caller's values, and for options that share a field the later one wins.
// A refusal stops the walk at that word, and what earlier words stored remains in the block, so
// the block should be used only after kOk.
Status ParseEncoderOptionsExplained(uint32_t withFileNames, uint32_t skipFirstWord,
                                    int32_t wordCount, const char* const* words,
                                    EncoderParams* params, OptionRefusal* refusal) {
    // Cleared at the start, so that after a success the caller does not find the reason of an
    // earlier call.
    if (refusal) refusal->text[0] = 0;
    ParseState st;
    st.refusal = refusal;
    // A null word array is accepted when the count is zero or less, since the loop then has
    // nothing to read.
    if (!params || (wordCount > 0 && !words)) return Refuse(&st, "no parameter block or words");
    // The first word is dropped only when file names are expected; without them skipFirstWord has
    // no effect.
    if (withFileNames && skipFirstWord && wordCount > 0) {
        ++words;
        --wordCount;
    }
    // With no file names in the string, the names are cleared and counted as given, so the first
    // plain words are read as width and height. The size still counts as not given.
    if (!withFileNames) {
        params->inputFileName = nullptr;
        params->outputFileName = nullptr;
        st.filesGiven = true;
    }
    int32_t i = 0;
    // The string ends at wordCount or at the first null word, whichever comes first.
    while (i < wordCount && words[i]) {
        const int32_t after = WordsFrom(words, i + 1, wordCount);
        // Only words in option position are looked up. In "-63 -10" the second word is the value
        // -10, although "-10" is an option as well, because the loop steps over consumed values.
        const int opt = FindOption(words[i]);
        if (opt >= 0) {
            const OptionEntry& e = kOptions[opt];
            // The -1 of the variable-length options is below any count of words, so those pass
            // here and check with Has in their handlers.
            if (e.values > after) {
                return Refuse(&st, "%s refused: it needs %d value%s", words[i], e.values,
                              e.values == 1 ? "" : "s");
            }
            // Presence has just been established for these words, which is what CheckFixedValues
            // relies on. Options with -1 are checked in their handlers instead.
            if (e.values > 0) {
                if (Status s = CheckFixedValues(st, e.word, words + i + 1, e.values);
                    s != Status::kOk)
                    return s;
            }
            // The last member is consumed; for a fixed count the handler can leave it alone.
            OptionCtx c{*params, st, words + i + 1, after, e.values};
            // Entries without a handler change no field; they still reach the marking below.
            if (e.apply) {
                if (Status s = e.apply(c); s != Status::kOk) return s;
            }
            // Done only after the handler has succeeded. "-111" and "-06" fill the same field, so
            // "-111" is recorded under kOptBFrames rather than its own position, and the
            // derivation can look in one place.
            st.given.Mark(opt == option_detail::WordPosition("-111") ? kOptBFrames : opt);
            // One for the option word itself: "-24 3 0 0" moves on by 4.
            i += 1 + c.consumed;
            continue;
        }
        // Counts the current word too, so it is at least 1.
        const int32_t here = WordsFrom(words, i, wordCount);
        // The first word that is not an option opens a group: input, output, width, height and
        // perhaps a frame count, as in "in.yuv out.264 640 480 300". The group must be unbroken,
        // but options may stand before and after it.
        if (!st.filesGiven) {
            if (here < 4)
                return Refuse(&st, "'%s' refused: two file names and a size needed", words[i]);
            // Both names are kept as pointers into the caller's words, which must outlive the use
            // of the block.
            params->inputFileName = words[i];
            params->outputFileName = words[i + 1];
            params->width = static_cast<int16_t>(ParseInteger(words[i + 2]));
            params->height = static_cast<int16_t>(ParseInteger(words[i + 3]));
            // Resets the count even if "-70" came before the group; a "-70" after the group still
            // takes effect.
            params->frameCount = 0;
            i += 4;
            // The group contains the size, so both are settled together and a later plain word is
            // refused.
            st.filesGiven = st.sizeGiven = true;
            // The fifth word is optional, and a leading '-' marks it as the next option instead of
            // a count.
            if (i < wordCount && words[i] && words[i][0] != '-') {
                params->frameCount = static_cast<int32_t>(ParseInteger(words[i]));
                ++i;
            }
        } else if (!st.sizeGiven) {
            // Reached when the names were ruled out at the start: only a width and a height are
            // expected, with no frame count behind them.
            if (here < 2) return Refuse(&st, "'%s' refused: a width and a height needed", words[i]);
            params->width = static_cast<int16_t>(ParseInteger(words[i]));
            params->height = static_cast<int16_t>(ParseInteger(words[i + 1]));
            i += 2;
            st.sizeGiven = true;
        } else if (words[i][0] == '-') {
            return Refuse(&st, "%s refused: not an option word", words[i]);
        } else {
            return Refuse(&st, "'%s' refused: the size is already given", words[i]);
        }
    }
    // Runs once, after the last word, because its input is the complete set of values and marks,
    // not their order. It also runs for an empty string.
    const Status derived = option_detail::DeriveAfterParse(params, &st);
    // Last of all, so that neither a refused word nor a failed derivation changes this global. The
    // parser only clears it: a later string without "-130" does not set it again.
    if (derived == Status::kOk && st.plainKernels) UseSimdKernels = 0;
    return derived;
}

}  // namespace zx
