/*
 * Creates, parses and prints UUIDs. New starts from random bytes, and NewMD5 takes the first 16
 * bytes of an MD5 over the space's bytes followed by the name. Both then stamp their version
 * nibble and the variant bits. Parse unwraps an optional urn or brace form, checks length and
 * hyphen positions, and decodes hex pairs through HexValue. Each failure wraps ErrInvalidFormat.
 */
#include "pkg/uuid/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <openssl/evp.h>

namespace corvane::uuid {

// A function-local static, so every parse failure wraps this one shared instance.
const errors::Error& ErrInvalidFormat() {
  static const errors::Error e = errors::New("invalid UUID");
  return e;
}

namespace {

void FillRandom(uint8_t* out, size_t n) {
  // getrandom may return fewer bytes than asked, so this loops until n reaches zero; EINTR retries
  // and any other error throws.
  while (n > 0) {
    ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw errors::Errorf("random source: {}", std::strerror(errno));
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

UUID UUID::New() {
  Bytes b;
  FillRandom(b.data(), b.size());
  // Byte 6 keeps its low nibble and gets 4 in the high nibble (version); byte 8 keeps its low six
  // bits and gets binary 10 in the top two (variant).
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  return UUID(b);
}

UUID UUID::NewMD5(const UUID& space, std::span<const uint8_t> name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) throw errors::New("md5: out of memory");
  bool ok = EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, space.bytes().data(), space.bytes().size()) == 1 &&
            EVP_DigestUpdate(ctx, name.data(), name.size()) == 1 &&
            EVP_DigestFinal_ex(ctx, digest, &len) == 1;
  EVP_MD_CTX_free(ctx);
  // The context is freed before this check so a failed step does not leak it; MD5 yields 16 bytes,
  // exactly the UUID's size.
  if (!ok || len < 16) throw errors::New("md5: digest failed");
  Bytes b;
  std::memcpy(b.data(), digest, 16);
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x30);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  return UUID(b);
}

UUID UUID::NewMD5(const UUID& space, std::string_view name) {
  return NewMD5(space, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
}

UUID UUID::Parse(std::string_view text) {
  std::string_view s = text;
  // Wrapped forms are recognised by exact total length: 45 for the urn prefix plus 36, or 38 and
  // 34 for braces around the dashed or plain form.
  if (s.size() == 36 + 9 && s.substr(0, 9) == "urn:uuid:") {
    s.remove_prefix(9);
  } else if (s.size() == 38 && s.front() == '{' && s.back() == '}') {
    s = s.substr(1, 36);
  } else if (s.size() == 34 && s.front() == '{' && s.back() == '}') {
    s = s.substr(1, 32);
  }
  if (s.size() != 36 && s.size() != 32) {
    throw errors::Wrapf(ErrInvalidFormat(), "length {} of {:?}", text.size(), text);
  }
  bool dashed = s.size() == 36;
  if (dashed && (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')) {
    throw errors::Wrapf(ErrInvalidFormat(), "format of {:?}", text);
  }
  Bytes b;
  size_t pos = 0;
  for (size_t i = 0; i < 16; ++i) {
    // In dashed form the cursor skips a hyphen when it lands on 8, 13, 18 or 23; for example, byte
    // 4 is read from position 9, not 8.
    if (dashed && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) ++pos;
    int hi = HexValue(s[pos]);
    int lo = HexValue(s[pos + 1]);
    if (hi < 0 || lo < 0) throw errors::Wrapf(ErrInvalidFormat(), "format of {:?}", text);
    b[i] = static_cast<uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return UUID(b);
}

std::string UUID::String() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b_[i] >> 4]);
    out.push_back(kHex[b_[i] & 0x0f]);
  }
  return out;
}

bool UUID::IsNil() const noexcept {
  for (uint8_t b : b_) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace corvane::uuid
