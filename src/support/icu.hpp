#pragma once
// ICU's functions that the back end calls, loaded by the first caller rather than at start:
// ASCII text (nearly every file name, key and cell) never needs them, and the library with
// its data costs every start.
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

namespace support::icu {

struct Functions {
    decltype(&::u_strToLower) str_to_lower;
    decltype(&::u_strToUpper) str_to_upper;
    decltype(&::u_hasBinaryProperty) has_binary_property;
    decltype(&::u_charType) char_type;
    decltype(&::ucnv_open) converter_open;
    decltype(&::ucnv_toUChars) converter_to_uchars;
    decltype(&::ucnv_close) converter_close;
};

// Loads the ICU the program was built with once; throws support::Error when it cannot.
const Functions& functions();

}  // namespace support::icu
