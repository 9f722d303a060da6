/*
 * Maps a registry-style key interface onto KeyStore, which keeps every name and string value as
 * UTF-8. Each CMyRegKey method turns its narrow or wide name into a UTF-8 string, then calls
 * OpenKey, StoreValue or FetchValue, which check the shared KeyHandle and call KeyStore. Writes
 * keep string types as UTF-8 and other types as four raw bytes. Reads turn a string back into the
 * caller's width and add its terminator. Errors come back as errno codes, with 0 for success.
 */
#include "foundation/RegKey.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/Text.h"

namespace {

// Length of a string value in characters without its final terminator:
// for a multi-string, up to the empty string that ends the list. -1 when
// the text runs past the value size limit.
template <class C>
std::ptrdiff_t StringLength(const C* text, uint32_t type) {
  const size_t limit = KeyStore::kMaxValueBytes;
  size_t i = 0;
  if (type != REG_MULTI_SZ) {
    while (i <= limit && text[i] != 0) ++i;
  } else {
    // For a multi-string the inner loop walks one string and the ++i steps past its terminator; an
    // empty string ends the list. For example "a\0b\0\0" stops at i = 4, which counts the inner
    // terminators but not the final one.
    while (i <= limit && text[i] != 0) {
      while (i <= limit && text[i] != 0) ++i;
      ++i;  // the string's own terminator
    }
  }
  // i passes the limit only when no terminator turned up within limit + 1 characters.
  return i > limit ? -1 : std::ptrdiff_t(i);
}

// A null name becomes an empty string.
std::string NarrowName(const char* name) { return name ? ToUtf8(FromUtf8(name)) : std::string(); }
std::string WideName(const char16_t* name) { return name ? ToUtf8(WStringView(name)) : std::string(); }

int OpenKey(const KeyHandle& parent, const std::string& subKey, bool create, KeyHandle* out) {
  if (!parent.IsOpen()) return EBADF;
  if (create && !parent.writable) return EACCES;
  std::string path;
  // The joined path must pass NormalizePath; any failure there is reported as ENAMETOOLONG.
  if (!KeyStore::NormalizePath(parent.path + "\\" + subKey, &path)) return ENAMETOOLONG;
  int e = create ? KeyStore::CreateKey(parent.root, path) : KeyStore::KeyExists(parent.root, path);
  if (e) return e;
  *out = KeyHandle{parent.root, path, create};
  return 0;
}

int StoreValue(const KeyHandle& key, const std::string& name, const KeyValue& value) {
  if (!key.IsOpen()) return EBADF;
  if (!key.writable) return EACCES;
  if (name.size() > KeyStore::kMaxPathBytes) return ENAMETOOLONG;
  return KeyStore::SetValue(key.root, key.path, name, value);
}

// The data as the caller sees it: string values with their terminator.
int FetchValue(const KeyHandle& key, const std::string& name, bool wide, uint32_t* type, void* buffer,
               uint32_t* size) {
  if (!key.IsOpen()) return EBADF;
  if (!size) return EINVAL;
  KeyValue v;
  if (int e = KeyStore::GetValue(key.root, key.path, name, &v)) return e;
  std::string bytes;
  // Non-string types are handed back byte for byte, with no terminator added.
  if (!KeyStore::IsStringType(v.type)) {
    bytes = std::move(v.data);
  } else if (wide) {
    WString text = FromUtf8(v.data);
    text.push_back(0);
    // In wide form the size counts two bytes per character, the added terminator included.
    bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
  } else {
    bytes = std::move(v.data);
    bytes.push_back(0);
  }
  if (type) *type = v.type;
  const uint32_t needed = uint32_t(bytes.size());
  // A null buffer only asks for the size and copies nothing.
  if (!buffer) {
    *size = needed;
    return 0;
  }
  // If the buffer is too small, nothing is copied and *size reports the size that is needed.
  if (*size < needed) {
    *size = needed;
    return ERANGE;
  }
  memcpy(buffer, bytes.data(), needed);
  *size = needed;
  if (KeyStore::IsStringType(v.type)) static_cast<char*>(buffer)[needed] = 0;
  return 0;
}

// The caller's bytes as the value of v's type: its string of C up to its
// end as UTF-8, or a 32-bit number. EINVAL without bytes, E2BIG for a
// string too long, else 0.
template <class C>
int ValueFrom(const void* data, KeyValue* v) {
  if (!data) return EINVAL;
  if (!KeyStore::IsStringType(v->type)) {
    // Non-string types always take exactly four bytes from data.
    v->data.assign(static_cast<const char*>(data), 4);
    return 0;
  }
  const C* text = static_cast<const C*>(data);
  const std::ptrdiff_t n = StringLength(text, v->type);
  // A string with no end within KeyStore::kMaxValueBytes is refused before any conversion.
  if (n < 0) return E2BIG;
  if constexpr (sizeof(C) == 1) v->data = ToUtf8(FromUtf8(std::string_view(text, size_t(n))));
  else v->data = ToUtf8(WStringView(text, size_t(n)));
  return 0;
}

}  // namespace

int CMyRegKey::Create(const KeyHandle& parent, const char* subKey) {
  return OpenKey(parent, NarrowName(subKey), true, &key);
}

int CMyRegKey::CreateW(const KeyHandle& parent, const char16_t* subKey) {
  return OpenKey(parent, WideName(subKey), true, &key);
}

int CMyRegKey::Open(const KeyHandle& parent, const char* subKey) {
  return OpenKey(parent, NarrowName(subKey), false, &key);
}

int CMyRegKey::OpenW(const KeyHandle& parent, const char16_t* subKey) {
  return OpenKey(parent, WideName(subKey), false, &key);
}

int CMyRegKey::Close() {
  if (!key.IsOpen()) return EBADF;
  // Resetting to a default handle makes IsOpen fail, so a second Close returns EBADF.
  key = KeyHandle{};
  return 0;
}

int CMyRegKey::SetValue(const char* name, uint32_t type, const void* data) {
  // The type must be set before ValueFrom runs, because it chooses between the string and the
  // number branch.
  KeyValue v{type, {}};
  if (const int error = ValueFrom<char>(data, &v)) return error;
  return StoreValue(key, NarrowName(name), v);
}

int CMyRegKey::SetValueW(const char16_t* name, uint32_t type, const void* data) {
  KeyValue v{type, {}};
  if (const int error = ValueFrom<char16_t>(data, &v)) return error;
  return StoreValue(key, WideName(name), v);
}

int CMyRegKey::QueryValue(const char* name, uint32_t* type, void* buffer, uint32_t* size) {
  return FetchValue(key, NarrowName(name), false, type, buffer, size);
}

int CMyRegKey::QueryValueW(const char16_t* name, uint32_t* type, void* buffer, uint32_t* size) {
  return FetchValue(key, WideName(name), true, type, buffer, size);
}
