#pragma once
// Records list their fields once, in one function per record, that the writer and the reader
// of each format both visit: `fields(auto& visitor, RecordOf<T> auto& record)` takes the
// record as const when writing and as mutable when reading.
#include <concepts>
#include <type_traits>

namespace support {

template <typename R, typename T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

}  // namespace support
