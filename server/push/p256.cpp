#include "server/push/p256.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "server/push/crypto_failure.hpp"

namespace norvel::push {

namespace {

constexpr size_t kPointSize = 65;
constexpr size_t kScalarSize = 32;
constexpr const char* kGroupName = "prime256v1";

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using BigNum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using Signature = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Builds an EVP key from the public point and, when given, the private scalar.
Result<EVP_PKEY*> buildKey(std::string_view point, const BIGNUM* scalar) {
  ParamBuilder builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0) ||
      !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                        point.size()) ||
      (scalar && !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar))) {
    return cryptoFailure("build key parameters");
  }
  Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
      EVP_PKEY_fromdata(context.get(), &key, scalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                        params.get()) <= 0) {
    return cryptoFailure("not a P-256 point");
  }
  KeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) <= 0) {
    EVP_PKEY_free(key);
    return cryptoFailure("not a P-256 point");
  }
  return key;
}

}  // namespace

P256Key::P256Key(EVP_PKEY* key, std::string publicPoint, bool hasPrivate)
    : key_(key, EVP_PKEY_free), publicPoint_(std::move(publicPoint)), hasPrivate_(hasPrivate) {}

Result<P256Key> P256Key::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (key == nullptr)
    return cryptoFailure("generate P-256 key");
  std::string point(kPointSize, '\0');
  size_t written = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                      reinterpret_cast<unsigned char*>(point.data()), point.size(),
                                      &written) <= 0 ||
      written != kPointSize) {
    EVP_PKEY_free(key);
    return cryptoFailure("export P-256 public key");
  }
  return P256Key(key, std::move(point), true);
}

Result<P256Key> P256Key::fromPublicPoint(std::string_view point) {
  if (point.size() != kPointSize || point[0] != 0x04)
    return fail("not an uncompressed P-256 point of 65 bytes");
  auto key = buildKey(point, nullptr);
  if (!key)
    return fail(key.error());
  return P256Key(*key, std::string(point), false);
}

Result<P256Key> P256Key::fromPrivateScalar(std::string_view scalar) {
  if (scalar.size() != kScalarSize)
    return fail("not a P-256 private key of 32 bytes");
  Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  BigNum value(BN_bin2bn(bytes(scalar), static_cast<int>(scalar.size()), nullptr));
  if (!group || !value)
    return cryptoFailure("load P-256 private key");
  if (BN_is_zero(value.get()) || BN_cmp(value.get(), EC_GROUP_get0_order(group.get())) >= 0)
    return fail("P-256 private key out of range");

  Point publicPoint(EC_POINT_new(group.get()));
  std::string point(kPointSize, '\0');
  if (!publicPoint ||
      !EC_POINT_mul(group.get(), publicPoint.get(), value.get(), nullptr, nullptr, nullptr) ||
      EC_POINT_point2oct(group.get(), publicPoint.get(), POINT_CONVERSION_UNCOMPRESSED,
                         reinterpret_cast<unsigned char*>(point.data()), point.size(),
                         nullptr) != kPointSize) {
    return cryptoFailure("derive P-256 public key");
  }
  auto key = buildKey(point, value.get());
  if (!key)
    return fail(key.error());
  return P256Key(*key, std::move(point), true);
}

Result<std::string> P256Key::privateScalar() const {
  if (!hasPrivate_)
    return std::string();
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) <= 0)
    return cryptoFailure("export P-256 private key");
  BigNum value(raw);
  std::string scalar(kScalarSize, '\0');
  if (BN_bn2binpad(value.get(), reinterpret_cast<unsigned char*>(scalar.data()),
                   static_cast<int>(scalar.size())) != static_cast<int>(kScalarSize)) {
    return cryptoFailure("export P-256 private key");
  }
  return scalar;
}

Result<std::string> P256Key::deriveSharedSecret(const P256Key& peer) const {
  if (!hasPrivate_)
    return fail("derive shared secret: no private key");
  KeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
  size_t size = 0;
  if (!context || EVP_PKEY_derive_init(context.get()) <= 0 ||
      EVP_PKEY_derive_set_peer(context.get(), peer.key_.get()) <= 0 ||
      EVP_PKEY_derive(context.get(), nullptr, &size) <= 0) {
    return cryptoFailure("derive shared secret");
  }
  std::string secret(size, '\0');
  if (EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(secret.data()), &size) <= 0)
    return cryptoFailure("derive shared secret");
  secret.resize(size);
  return secret;
}

Result<std::string> P256Key::signES256(std::string_view data) const {
  if (!hasPrivate_)
    return fail("sign: no private key");
  DigestContext context(EVP_MD_CTX_new());
  size_t size = 0;
  if (!context ||
      EVP_DigestSignInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, key_.get(),
                            nullptr) <= 0 ||
      EVP_DigestSign(context.get(), nullptr, &size, bytes(data), data.size()) <= 0) {
    return cryptoFailure("sign");
  }
  std::string der(size, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(der.data()), &size,
                     bytes(data), data.size()) <= 0) {
    return cryptoFailure("sign");
  }
  const unsigned char* cursor = bytes(der);
  Signature signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(size)));
  if (!signature)
    return cryptoFailure("sign: decode signature");
  std::string raw(2 * kScalarSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), out, kScalarSize) != int(kScalarSize) ||
      BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), out + kScalarSize, kScalarSize) !=
          int(kScalarSize)) {
    return cryptoFailure("sign: encode signature");
  }
  return raw;
}

}  // namespace norvel::push
