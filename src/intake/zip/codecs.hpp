#pragma once
// The compression libraries' functions, each library loaded by the first entry that needs it
// rather than at start: only a ZIP import ever decodes, and every library linked at start
// costs each command its loading time.
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

namespace zip::codecs {

struct Zlib {
    decltype(&::inflateInit2_) inflate_init2;
    decltype(&::inflate) inflate;
    decltype(&::inflateEnd) inflate_end;
    decltype(&::crc32) crc32;
};
struct Bzip2 {
    decltype(&::BZ2_bzDecompressInit) decompress_init;
    decltype(&::BZ2_bzDecompress) decompress;
    decltype(&::BZ2_bzDecompressEnd) decompress_end;
};
struct Lzma {
    decltype(&::lzma_code) code;
    decltype(&::lzma_end) end;
    decltype(&::lzma_properties_decode) properties_decode;
    decltype(&::lzma_raw_decoder) raw_decoder;
    decltype(&::lzma_stream_decoder) stream_decoder;
};
struct Zstd {
    decltype(&::ZSTD_createDStream) create_dstream;
    decltype(&::ZSTD_freeDStream) free_dstream;
    decltype(&::ZSTD_decompressStream) decompress_stream;
    decltype(&::ZSTD_isError) is_error;
    decltype(&::ZSTD_getErrorName) error_name;
};

// Each loads its library once; throws support::Error naming it when it cannot.
const Zlib& zlib();
const Bzip2& bzip2();
const Lzma& lzma();
const Zstd& zstd();

}  // namespace zip::codecs
