#pragma once

// fmt, for every source that formats text. Formatting through it instantiates fmt's whole
// formatting engine (integers, floats, escapes) in each source that calls it, which
// costs seconds of compile per source; it is instantiated once instead, in
// formatting.cpp. (libfmt holds it too, but clang's name for it differs from the GCC
// build's.) Versions from 10 on declare it themselves.
#include <fmt/format.h>

#if FMT_VERSION < 100000 && !defined(FMT_HEADER_ONLY)
#define VELMOR_FMT_ENGINE_INSTANTIATED_ONCE 1
FMT_BEGIN_NAMESPACE
namespace detail {
extern template void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                      basic_format_args<FMT_BUFFER_CONTEXT(type_identity_t<char>)>,
                                      locale_ref);
}  // namespace detail
FMT_END_NAMESPACE
#endif
