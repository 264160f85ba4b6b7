// Unpadded base64url (RFC 4648 URL-safe alphabet), the codec of the signed update token.
// Pure functions; no state.
#pragma once
#include <string>
#include <string_view>

namespace kv::b64url {

// base64url of the bytes with every trailing "=" removed ("" for no bytes).
std::string encode(std::string_view bytes);

// Pads with "=" to a multiple of 4, then decodes. "+" and "/" read like "-" and "_".
// Throws ValueError for a non-ASCII character, a character outside the alphabet, a final
// group of a single character, or padding that is not at the very end.
std::string decode(std::string_view text);

}  // namespace kv::b64url
