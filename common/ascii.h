#pragma once
// Character classes and case of ASCII letters, the same under every locale. <cctype> follows the
// process's locale (the console runs under the user's): under Turkish settings toupper('i') stays
// 'i', and in single-byte locales bytes of UTF-8 texts count as letters. Names, keywords and
// numbers are ASCII; other bytes are never letters, digits or blanks here.
namespace kavix {

constexpr bool isAsciiDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
constexpr bool isAsciiUpper(unsigned char c) {
    return c >= 'A' && c <= 'Z';
}
constexpr bool isAsciiLower(unsigned char c) {
    return c >= 'a' && c <= 'z';
}
constexpr bool isAsciiAlpha(unsigned char c) {
    return isAsciiUpper(c) || isAsciiLower(c);
}
constexpr bool isAsciiAlnum(unsigned char c) {
    return isAsciiAlpha(c) || isAsciiDigit(c);
}
constexpr bool isAsciiXDigit(unsigned char c) {
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Blank, tab, line feed, vertical tab, form feed, carriage return, as isspace in the C locale.
constexpr bool isAsciiSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
constexpr char asciiUpper(char c) {
    return isAsciiLower(static_cast<unsigned char>(c)) ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char asciiLower(char c) {
    return isAsciiUpper(static_cast<unsigned char>(c)) ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace kavix
