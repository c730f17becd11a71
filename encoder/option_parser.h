// The encoder option string: blank-separated words read into an EncoderParams block (two
// positional numbers, then options "-N" with their values), followed by the preset, usage and
// finishing derivations that fill what the string left open.
#pragma once

#include <bitset>
#include <cstdint>
#include <string_view>

#include "base/status.h"
#include "encoder/params.h"

namespace zx {

namespace option_detail {

// Every option word in the order the parser tests them.
inline constexpr std::string_view kOptionWords[] = {
    "-00",  "-20",  "-21",  "-34",  "-35",  "-36",  "-70",  "-01",  "-11",  "-69",  "-118", "-119",
    "-06",  "-111", "-24",  "-113", "-135", "-134", "-43",  "-37",  "-38",  "-110", "-08",  "-27",
    "-28",  "-29",  "-63",  "-22",  "-23",  "-75",  "-76",  "-30",  "-31",  "-106", "-108", "-109",
    "-103", "-25",  "-26",  "-105", "-32",  "-14",  "-16",  "-15",  "-17",  "-92",  "-18",  "-19",
    "-41",  "-42",  "-93",  "-95",  "-48",  "-49",  "-50",  "-51",  "-52",  "-53",  "-54",  "-55",
    "-56",  "-57",  "-58",  "-59",  "-96",  "-91",  "-60",  "-44",  "-47",  "-131", "-132", "-40",
    "-102", "-45",  "-46",  "-65",  "-88",  "-77",  "-123", "-66",  "-71",  "-73",  "-120", "-171",
    "-172", "-173", "-174", "-124", "-127", "-125", "-126", "-10",  "-09",  "-72",  "-90",  "-137",
    "-181", "-180", "-186", "-62",  "-64",  "-150", "-151", "-152", "-156", "-153", "-104", "-89",
    "-130", "-112", "-13",  "-33",  "-39",  "-61",  "-114", "-115", "-138", "-121", "-122", "-133",
    "-136", "-67",  "-68",  "-74",  "-116", "-129", "-117", "-128", "-139", "-140", "-141", "-142",
    "-101", "-160", "-190", "-170", "-191", "-192", "-193",
};
inline constexpr int kOptionCount = sizeof(kOptionWords) / sizeof(kOptionWords[0]);

// Position of a word in the recognition order.
consteval int WordPosition(std::string_view word) {
    for (int i = 0; i < kOptionCount; ++i) {
        if (kOptionWords[i] == word) return i;
    }
    throw "not an option word";
}

// The given flag of a word: its position, except that "-06" and "-111" share one flag.
consteval int OptionIndex(std::string_view word) {
    return WordPosition(word == "-111" ? "-06" : word);
}

}  // namespace option_detail

// The set of options given (or marked by a derivation) during one parse.
class EncoderOptionSet {
public:
    bool Has(int index) const { return bits_.test(static_cast<size_t>(index)); }
    void Mark(int index) { bits_.set(static_cast<size_t>(index)); }

private:
    std::bitset<option_detail::kOptionCount> bits_;
};

// Index of an option word for EncoderOptionSet, checked at compile time.
consteval int Opt(std::string_view word) { return option_detail::OptionIndex(word); }

// 0 when the whole string was read and every check passed; kParam when the parse stopped at a
// fault (fields already stored keep their values). withFileNames 0: the positional words are the
// width and the height; otherwise input name, output name, width, height and an optional frame
// count, after a program name when skipFirstWord is set. A value outside its option's range is
// refused before it is stored. "-130" turns the process-wide kernel switch (base/simd.h) off
// when the whole parse succeeds: the SSE2 kernels and the encoder's fast macroblock path are
// then off for every decoder and encoder session created after it in the process, not only for
// this one (their streams change and they run 10-15x slower). It is refused while a codec
// instance is live; a refused parse leaves every process-wide value as it was.
Status ParseEncoderOptions(uint32_t withFileNames, uint32_t skipFirstWord, int32_t wordCount,
                           const char* const* words, EncoderParams* params);

// Why a parse was refused: the option word, its value and the range it must lie in, or the
// check that failed ("" after a parse that succeeded).
struct OptionRefusal {
    char text[200];
};
// ParseEncoderOptions, with the reason of a refusal in *refusal (which may be null).
Status ParseEncoderOptionsExplained(uint32_t withFileNames, uint32_t skipFirstWord,
                                    int32_t wordCount, const char* const* words,
                                    EncoderParams* params, OptionRefusal* refusal);

// The usage overrides run by the derivations; lookaheadFrames is the parse's own count.
void SetUsageOverridesKind1(EncoderParams* p, EncoderOptionSet* given);
void SetUsageOverridesKind2(EncoderParams* p, EncoderOptionSet* given);
void SetUsageOverridesKind4(EncoderParams* p, EncoderOptionSet* given, int32_t* lookaheadFrames);
void SetUsageOverridesKind5(EncoderParams* p, EncoderOptionSet* given, int32_t* lookaheadFrames);
// The chroma QP offset by bit-rate tier alone, and the step usage kind 3 runs after the kind 2
// overrides.
void CheckRateTier(EncoderParams* p, EncoderOptionSet* given);
void DeriveParamsFromSeen(EncoderParams* p, EncoderOptionSet* given);

// The letter "-101" takes for usage kind 1.
inline constexpr char kUsageKind1Letter = 'v';

}  // namespace zx
