/*
 * Instantiates fmt's char vformat_to once, here, matching the extern declaration formatting.h
 * makes when it defines the macro.
 */
#include "base/formatting.h"

#ifdef VELMOR_FMT_ENGINE_INSTANTIATED_ONCE
FMT_BEGIN_NAMESPACE
namespace detail {
template void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                               basic_format_args<FMT_BUFFER_CONTEXT(type_identity_t<char>)>,
                               locale_ref);
}  // namespace detail
FMT_END_NAMESPACE
#endif
