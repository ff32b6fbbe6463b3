#include "support/icu.hpp"

#include "support/shared_library.hpp"

// The headers rename every function after the version (u_strToLower_72): the name to look up.
#define VV_ICU_SYMBOL(name) VV_ICU_TEXT(name)
#define VV_ICU_TEXT(name) #name

namespace support::icu {

const Functions& functions() {
    return load_once<Functions>([] {
        SharedLibrary lib("libicuuc.so." U_ICU_VERSION_SHORT);  // it loads its data library
        Functions f{};
        lib.get(f.str_to_lower, VV_ICU_SYMBOL(u_strToLower));
        lib.get(f.str_to_upper, VV_ICU_SYMBOL(u_strToUpper));
        lib.get(f.has_binary_property, VV_ICU_SYMBOL(u_hasBinaryProperty));
        lib.get(f.char_type, VV_ICU_SYMBOL(u_charType));
        lib.get(f.converter_open, VV_ICU_SYMBOL(ucnv_open));
        lib.get(f.converter_to_uchars, VV_ICU_SYMBOL(ucnv_toUChars));
        lib.get(f.converter_close, VV_ICU_SYMBOL(ucnv_close));
        return f;
    });
}

}  // namespace support::icu
