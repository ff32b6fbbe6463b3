/*
 * Loads each compression library at run time: every accessor opens one shared library by its
 * versioned name, fills a function table with its entry points through lib.get, and returns a
 * reference to what load_once gives back for that table.
 */
#include "intake/zip/codecs.hpp"

#include "support/shared_library.hpp"

namespace zip::codecs {

using support::load_once;
using support::SharedLibrary;

const Zlib& zlib() {
    return load_once<Zlib>([] {
        SharedLibrary lib("libz.so.1");
        Zlib f{};
        // zlib's inflateInit2 is a macro over this exported symbol, which also takes the library
        // version and stream size.
        lib.get(f.inflate_init2, "inflateInit2_");
        lib.get(f.inflate, "inflate");
        lib.get(f.inflate_end, "inflateEnd");
        lib.get(f.crc32, "crc32");
        return f;
    });
}

const Bzip2& bzip2() {
    return load_once<Bzip2>([] {
        SharedLibrary lib("libbz2.so.1.0");
        Bzip2 f{};
        lib.get(f.decompress_init, "BZ2_bzDecompressInit");
        lib.get(f.decompress, "BZ2_bzDecompress");
        lib.get(f.decompress_end, "BZ2_bzDecompressEnd");
        return f;
    });
}

const Lzma& lzma() {
    return load_once<Lzma>([] {
        SharedLibrary lib("liblzma.so.5");
        Lzma f{};
        lib.get(f.code, "lzma_code");
        lib.get(f.end, "lzma_end");
        lib.get(f.properties_decode, "lzma_properties_decode");
        // raw_decoder with properties_decode reads raw LZMA data whose properties come separately,
        // while stream_decoder reads .xz streams.
        lib.get(f.raw_decoder, "lzma_raw_decoder");
        lib.get(f.stream_decoder, "lzma_stream_decoder");
        return f;
    });
}

const Zstd& zstd() {
    return load_once<Zstd>([] {
        SharedLibrary lib("libzstd.so.1");
        Zstd f{};
        lib.get(f.create_dstream, "ZSTD_createDStream");
        lib.get(f.free_dstream, "ZSTD_freeDStream");
        lib.get(f.decompress_stream, "ZSTD_decompressStream");
        // ZSTD_decompressStream returns error codes as size_t values, so is_error tells them apart
        // and error_name gives their text.
        lib.get(f.is_error, "ZSTD_isError");
        lib.get(f.error_name, "ZSTD_getErrorName");
        return f;
    });
}

}  // namespace zip::codecs
