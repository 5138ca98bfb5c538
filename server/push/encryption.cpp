#include "server/push/encryption.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>
#include <optional>

#include "common/base64.hpp"
#include "common/random.hpp"
#include "server/push/crypto_failure.hpp"

namespace norvel::push {

namespace {

constexpr size_t kSaltSize = 16;
constexpr size_t kAuthSize = 16;
constexpr size_t kKeySize = 16;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// The delimiter that ends the last (here the only) record's plaintext.
constexpr char kLastRecordDelimiter = 0x02;

std::optional<std::string> decodeKey(std::string_view text) {
  std::string urlSafe(text);
  for (char& c : urlSafe) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return base64URLDecode(urlSafe);
}

// HKDF-SHA-256 (extract, then expand to `size` bytes).
Result<std::string> hkdf(std::string_view salt, std::string_view ikm, std::string_view info,
                         size_t size) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                        EVP_KDF_free);
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(
      kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr, EVP_KDF_CTX_free);
  if (!context)
    return cryptoFailure("hkdf");
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()),
                                        ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                        info.size()),
      OSSL_PARAM_construct_end(),
  };
  std::string out(size, '\0');
  if (EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(),
                     params) <= 0) {
    return cryptoFailure("hkdf");
  }
  return out;
}

Result<std::string> sealAES128GCM(std::string_view key, std::string_view nonce,
                                  std::string_view plaintext) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
  std::string out(plaintext.size() + kTagSize, '\0');
  auto* cursor = reinterpret_cast<unsigned char*>(out.data());
  int written = 0;
  int finalWritten = 0;
  if (!context ||
      EVP_EncryptInit_ex2(context.get(), EVP_aes_128_gcm(),
                          reinterpret_cast<const unsigned char*>(key.data()),
                          reinterpret_cast<const unsigned char*>(nonce.data()), nullptr) <= 0 ||
      EVP_EncryptUpdate(context.get(), cursor, &written,
                        reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) <= 0 ||
      EVP_EncryptFinal_ex(context.get(), cursor + written, &finalWritten) <= 0 ||
      static_cast<size_t>(written + finalWritten) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          cursor + plaintext.size()) <= 0) {
    return cryptoFailure("aes-128-gcm");
  }
  return out;
}

void appendUint32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

Result<SubscriptionKeys> decodeSubscriptionKeys(std::string_view p256dh, std::string_view auth) {
  auto point = decodeKey(p256dh);
  if (!point || point->size() != 65 || (*point)[0] != 0x04)
    return fail("p256dh is not a base64url P-256 public key");
  auto secret = decodeKey(auth);
  if (!secret || secret->size() != kAuthSize)
    return fail("auth is not a base64url 16-byte secret");
  return SubscriptionKeys{std::move(*point), std::move(*secret)};
}

Result<std::string> encryptPayload(std::string_view payload, const SubscriptionKeys& keys) {
  auto senderKey = P256Key::generate();
  if (!senderKey)
    return fail(senderKey.error());
  auto salt = secureRandomBytes(kSaltSize);
  if (!salt)
    return wrapped(salt.error(), "salt");
  return encryptPayloadWith(payload, keys, *senderKey, *salt);
}

Result<std::string> encryptPayloadWith(std::string_view payload, const SubscriptionKeys& keys,
                                       const P256Key& senderKey, std::string_view salt) {
  if (payload.size() > kMaxPayloadSize)
    return fail("push payload too large");
  if (salt.size() != kSaltSize)
    return fail("salt must be 16 bytes");
  auto receiver = P256Key::fromPublicPoint(keys.p256dh);
  if (!receiver)
    return wrapped(receiver.error(), "p256dh");
  auto shared = senderKey.deriveSharedSecret(*receiver);
  if (!shared)
    return fail(shared.error());

  // The input keying material binds the shared secret to the subscription's auth secret and
  // both public keys; the record's key and nonce come from it and the salt.
  std::string keyInfo("WebPush: info");
  keyInfo.push_back('\0');
  keyInfo += keys.p256dh;
  keyInfo += senderKey.publicPoint();
  auto ikm = hkdf(keys.auth, *shared, keyInfo, 32);
  if (!ikm)
    return fail(ikm.error());
  auto key = hkdf(salt, *ikm, std::string_view("Content-Encoding: aes128gcm\0", 28), kKeySize);
  if (!key)
    return fail(key.error());
  auto nonce = hkdf(salt, *ikm, std::string_view("Content-Encoding: nonce\0", 24), kNonceSize);
  if (!nonce)
    return fail(nonce.error());

  std::string plaintext(payload);
  plaintext.push_back(kLastRecordDelimiter);
  auto record = sealAES128GCM(*key, *nonce, plaintext);
  if (!record)
    return fail(record.error());

  // Header: salt, record size, key ID length, key ID (the sender's public point); then the record.
  std::string body(salt);
  appendUint32(body, kRecordSize);
  body.push_back(static_cast<char>(senderKey.publicPoint().size()));
  body += senderKey.publicPoint();
  body += *record;
  return body;
}

}  // namespace norvel::push
