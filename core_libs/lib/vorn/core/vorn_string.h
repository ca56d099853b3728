// VornString: the runtime's growable byte string. Up to 7 bytes live inside the object;
// longer text moves to a heap buffer. The text is always zero-terminated.
#pragma once

#include <cstdarg>
#include <cstddef>

// Opaque to callers, who only hold pointers returned by the allocation functions.
struct VornString;

// What a search returns when it finds nothing.
constexpr std::size_t VORN_STRING_FAILURE = static_cast<std::size_t>(-1);

// Returns an empty string. Release it with vorn_string_free, or hand it over as the source of
// vorn_string_move.
VornString* vorn_string_alloc(void);
VornString* vorn_string_alloc_set(const VornString* other);
VornString* vorn_string_alloc_set_str(const char* text);
VornString* vorn_string_alloc_vprintf(const char* format, va_list arguments);
void vorn_string_free(VornString* string);
// `destination` takes over the content of `source`, which is freed.
void vorn_string_move(VornString* destination, VornString* source);

// Empties the string and releases its heap buffer.
void vorn_string_reset(VornString* string);
void vorn_string_set(VornString* string, const VornString* other);
void vorn_string_set_str(VornString* string, const char* text);
// Copies at most `length` bytes starting at `offset`. An offset past the end crashes.
void vorn_string_set_n(VornString* string, const VornString* other, std::size_t offset, std::size_t length);
// Replaces the content with the formatted text and returns its length as vsnprintf reports it. The
// cat variants append instead.
int vorn_string_printf(VornString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vorn_string_vprintf(VornString* string, const char* format, va_list arguments);
void vorn_string_cat(VornString* string, const VornString* other);
void vorn_string_cat_str(VornString* string, const char* text);
int vorn_string_cat_printf(VornString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vorn_string_cat_vprintf(VornString* string, const char* format, va_list arguments);
void vorn_string_push_back(VornString* string, char byte);

void vorn_string_left(VornString* string, std::size_t count);
// Removes the first `index` bytes; vorn_string_left keeps the first `count` bytes, and
// vorn_string_mid applies right and then left.
void vorn_string_right(VornString* string, std::size_t index);
void vorn_string_mid(VornString* string, std::size_t index, std::size_t count);
// Removes any of `characters` from both ends.
void vorn_string_trim(VornString* string, const char* characters);
// `position` and `length` must lie within the text; `text` may be longer or shorter than `length`.
void vorn_string_replace_at(VornString* string, std::size_t position, std::size_t length, const char* text);

const char* vorn_string_get_cstr(const VornString* string);
std::size_t vorn_string_size(const VornString* string);
bool vorn_string_empty(const VornString* string);
// An index at or past the size crashes.
char vorn_string_get_char(const VornString* string, std::size_t index);
// Compares up to the first zero byte; vorn_string_equal compares sizes and every byte.
int vorn_string_cmp(const VornString* a, const VornString* b);
int vorn_string_cmp_str(const VornString* string, const char* text);
bool vorn_string_equal(const VornString* a, const VornString* b);
bool vorn_string_equal_str(const VornString* string, const char* text);
bool vorn_string_start_with(const VornString* string, const char* prefix);
// Returns the index from the beginning of the text, or VORN_STRING_FAILURE when nothing is found.
std::size_t vorn_string_search_str(const VornString* string, const char* needle, std::size_t start);
std::size_t vorn_string_search_char(const VornString* string, char byte, std::size_t start);
std::size_t vorn_string_hash(const VornString* string);
