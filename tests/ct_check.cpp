// Constant-time check, run under valgrind's memcheck (make test-ct) in a build with
// TAVIK_CT_VALGRIND=ON. The key-generation seed and the secret fields of the secret key are
// marked undefined; memcheck then reports every branch, memory index or system-call argument
// computed from them that the library has not declassified on purpose. The messages are chosen
// so that signing takes every path: several attempts, an attempt abandoned for each of the three
// reasons, and polynomials kept with their first and with their second candidate.
// Outside valgrind the program still checks the round trips and that every path was taken.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ct.h"
#include "params.h"
#include "randombytes_seam.h"
#include "signature.h"
#include "tavik.h"
#include "tavik_api.h"
#include "tavik_der.h"

using namespace tavik;

namespace {

// Byte ranges of the secret key that are secret: key, s1 and s2; t0. rho and tr are public.
struct Range {
  size_t from, to;
};
constexpr Range SECRET_SK[] = {{SEED_BYTES, SK1_BYTES}, {SK1_BYTES + CRH_BYTES, SK_BYTES}};

// Message indices whose signatures, under the key below, need several attempts; 233 is abandoned
// once for too many hint ones.
constexpr int MESSAGES[] = {0, 1, 2, 3, 4, 5, 6, 7, 233};

int failures = 0;

void expect(bool ok, const char *what) {
  if (!ok) {
    std::printf("ct_check: %s\n", what);
    ++failures;
  }
}

// The random source as the check sees it: getrandom's bytes are marked secret, as the seed of key
// generation and the hedge of signing are.
long secret_getrandom(long number, void *buf, size_t len, unsigned flags) {
  const long got = real_syscall3(number, buf, len, flags);
  if (got > 0) TAVIK_SECRET(buf, size_t(got));
  return got;
}

// Signs msg through every public signing entry point but sig_sign, under sk and its expanded key
// xsk (whose bytes are all secret): each signature must come out public and verify.
void sign_everywhere(const uint8_t *pk, const uint8_t *sk, const tavik_expanded_sk *xsk, const uint8_t *msg,
                     size_t len) {
  static uint8_t sig[SIG_BYTES], sm[SIG_BYTES + 64];
  static tavik_sign_state st;
  const auto check = [&](int32_t r, const char *what) {
    expect(r == 0, what);
    (void)VALGRIND_CHECK_MEM_IS_DEFINED(sig, sizeof sig);
    expect(sig_verf(pk, sig, SIG_BYTES, msg, len) == 0, what);
  };
  check(tavik_sign(sk, msg, len, sig), "tavik_sign");
  check(tavik_sign_hedged(sk, msg, len, sig), "tavik_sign_hedged");
  check(tavik_sign_expanded_hedged(xsk, msg, len, sig), "tavik_sign_expanded_hedged");
  using Init = int32_t (*)(tavik_sign_state *, const uint8_t *);
  for (Init init : {Init(tavik_sign_init), Init(tavik_sign_init_hedged)}) {
    expect(init(&st, sk) == 0, "streaming init");
    expect(tavik_sign_update(&st, msg, 10) == 0 && tavik_sign_update(&st, msg + 10, len - 10) == 0, "streaming update");
    check(tavik_sign_final(&st, sig), "streaming final");
  }
  using InitX = int32_t (*)(tavik_sign_state *, const tavik_expanded_sk *);
  for (InitX init : {InitX(tavik_sign_init_expanded), InitX(tavik_sign_init_expanded_hedged)}) {
    expect(init(&st, xsk) == 0, "streaming init from the expanded key");
    expect(tavik_sign_update(&st, msg, len) == 0, "streaming update");
    check(tavik_sign_final(&st, sig), "streaming final from the expanded key");
  }
  size_t siglen = 0;
  check(crypto_sign_signature(sig, &siglen, msg, len, sk), "crypto_sign_signature");
  unsigned long long smlen = 0;
  expect(crypto_sign(sm, &smlen, msg, len, sk) == 0, "crypto_sign");
  (void)VALGRIND_CHECK_MEM_IS_DEFINED(sm, SIG_BYTES + len);
}

}  // namespace

int main() {
  static uint8_t pk[PK_BYTES], sk[SK_BYTES], sig[SIG_BYTES], msg[59];
  uint8_t seed[SEED_BYTES];
  for (size_t i = 0; i < SEED_BYTES; ++i) seed[i] = uint8_t(7 * i + 1);
  TAVIK_SECRET(seed, sizeof seed);
  expect(sig_keygen_from_seed(pk, sk, seed) == 0, "key generation failed");
  // The public key must come out public: memcheck reports any byte still derived from the seed.
  (void)VALGRIND_CHECK_MEM_IS_DEFINED(pk, sizeof pk);

  // Signing starts from a stored key: its public fields public, its secret fields secret.
  TAVIK_DECLASSIFY(sk, sizeof sk);
  for (const Range &r : SECRET_SK) TAVIK_SECRET(sk + r.from, r.to - r.from);

  SignStats stats;
  for (size_t i = 0; i < sizeof msg; ++i) msg[i] = uint8_t(i);
  for (int m : MESSAGES) {
    msg[0] = uint8_t(m);
    msg[1] = uint8_t(m >> 8);
    uint64_t siglen = 0;
    expect(sign_with_stats(sk, msg, sizeof msg, sig, &siglen, &stats) == 0, "signing failed");
    (void)VALGRIND_CHECK_MEM_IS_DEFINED(sig, sizeof sig);
    expect(sig_verf(pk, sig, siglen, msg, sizeof msg) == 0, "a signature does not verify");
  }

  // The public key rebuilt from the secret key comes out public and equal to the one made.
  static uint8_t pk2[PK_BYTES];
  expect(tavik_pk_from_sk(pk2, sk) == 0, "rebuilding the public key failed");
  (void)VALGRIND_CHECK_MEM_IS_DEFINED(pk2, sizeof pk2);
  expect(std::memcmp(pk, pk2, sizeof pk) == 0, "the rebuilt public key differs");

  // Signing from an expanded key, every byte of which is marked secret, gives the same signatures.
  static tavik_expanded_sk xsk;
  static uint8_t sig2[SIG_BYTES];
  expect(tavik_expand_sk(&xsk, sk) == 0, "expanding the secret key failed");
  TAVIK_SECRET(&xsk, sizeof xsk);
  for (int m : {MESSAGES[0], MESSAGES[sizeof MESSAGES / sizeof MESSAGES[0] - 1]}) {
    msg[0] = uint8_t(m);
    msg[1] = uint8_t(m >> 8);
    uint64_t siglen = 0;
    expect(sig_sign(sk, msg, sizeof msg, sig, &siglen) == 0, "signing failed");
    expect(tavik_sign_expanded(&xsk, msg, sizeof msg, sig2) == 0, "signing from the expanded key failed");
    (void)VALGRIND_CHECK_MEM_IS_DEFINED(sig2, sizeof sig2);
    expect(std::memcmp(sig, sig2, sizeof sig) == 0, "the expanded key signs differently");
  }

  // Every other signing entry point, deterministic and hedged, the hedge's random bytes secret.
  randombytes_platform.syscall3 = secret_getrandom;
  sign_everywhere(pk, sk, &xsk, msg, sizeof msg);
  tavik_expanded_sk_wipe(&xsk);

  // Key generation from a drawn seed, marked secret as it arrives: the public key comes out public,
  // and the secret key signs through every entry point once its public fields are released.
  static uint8_t pk3[PK_BYTES], sk3[SK_BYTES];
  expect(sig_keygen(pk3, sk3) == 0, "key generation from a drawn seed failed");
  (void)VALGRIND_CHECK_MEM_IS_DEFINED(pk3, sizeof pk3);
  expect(tavik_crypto_sign_keypair(pk3, sk3) == 0, "crypto_sign_keypair failed");
  (void)VALGRIND_CHECK_MEM_IS_DEFINED(pk3, sizeof pk3);
  TAVIK_DECLASSIFY(sk3, SEED_BYTES);
  TAVIK_DECLASSIFY(sk3 + SK1_BYTES, CRH_BYTES);
  expect(tavik_expand_sk(&xsk, sk3) == 0, "expanding a drawn key failed");
  TAVIK_SECRET(&xsk, sizeof xsk);
  sign_everywhere(pk3, sk3, &xsk, msg, sizeof msg);
  tavik_expanded_sk_wipe(&xsk);
  randombytes_seam_reset();

  // The key containers keep the seed and the secret fields secret, through DER and PEM, both ways.
  // The DER decoder may look at tags and lengths; in the PEM text, base64 groups that carry a tag
  // or length bit are made public, the groups of secret bytes alone stay secret.
  static uint8_t der[TAVIK_PKCS8_MAX_BYTES], sk_der[SK_BYTES], seed_der[SEED_BYTES];
  static char pem[TAVIK_SK_PEM_MAX_BYTES];
  size_t der_len = 0, pem_len = 0;
  uint32_t form = 0;
  expect(tavik_sk_to_der(der, sizeof der, &der_len, seed, sk) == 0, "encoding the secret key failed");
  expect(tavik_sk_from_der(sk_der, seed_der, &form, der, der_len) == 0, "decoding the secret key failed");
  expect(tavik_sk_to_pem(pem, sizeof pem, &pem_len, seed, sk) == 0, "armouring the secret key failed");
  const size_t key_at = der_len - SK_BYTES, seed_at = key_at - 4 - SEED_BYTES;
  auto secret_byte = [&](size_t i) {
    if (i >= seed_at && i < seed_at + SEED_BYTES) return true;
    for (const Range &r : SECRET_SK)
      if (i >= key_at + r.from && i < key_at + r.to) return true;
    return false;
  };
  const size_t body = std::strlen("-----BEGIN PRIVATE KEY-----\n");
  TAVIK_DECLASSIFY(pem, pem_len);
  for (size_t g = 0; 3 * g < der_len; ++g) {
    if (!secret_byte(3 * g) || !secret_byte(3 * g + 1) || !secret_byte(3 * g + 2)) continue;
    for (size_t k = 4 * g; k < 4 * g + 4; ++k) TAVIK_SECRET(pem + body + k + k / 64, 1);
  }
  static uint8_t sk_pem[SK_BYTES];
  expect(tavik_sk_from_pem(sk_pem, nullptr, nullptr, pem, pem_len) == 0, "reading the armoured key failed");
  // The test's own view of the results.
  TAVIK_DECLASSIFY(sk_der, sizeof sk_der);
  TAVIK_DECLASSIFY(sk_pem, sizeof sk_pem);
  TAVIK_DECLASSIFY(seed_der, sizeof seed_der);
  TAVIK_DECLASSIFY(sk, sizeof sk);
  TAVIK_DECLASSIFY(seed, sizeof seed);
  expect(form == TAVIK_FORM_BOTH && std::memcmp(sk_der, sk, sizeof sk) == 0 && std::memcmp(sk_pem, sk, sizeof sk) == 0 &&
             std::memcmp(seed_der, seed, sizeof seed) == 0,
         "the containers changed the key");

  // The counts are the test's own view of the paths taken, not something the library reveals.
  TAVIK_DECLASSIFY(&stats, sizeof stats);
  const uint64_t signatures = sizeof MESSAGES / sizeof MESSAGES[0];
  expect(stats.attempts > signatures, "no signature needed a second attempt");
  expect(stats.z_rejects > 0, "no attempt was abandoned for z");
  expect(stats.variant_rejects > 0, "no attempt was abandoned for both candidates failing");
  expect(stats.hint_rejects > 0, "no attempt was abandoned for too many hint ones");
  expect(stats.second_variants > 0, "no polynomial was kept with its second candidate");
  expect(stats.second_variants < signatures * K, "no polynomial was kept with its first candidate");
  std::printf("ct_check: %llu signatures, %llu attempts (%llu z, %llu candidates, %llu hint), %llu second candidates kept\n",
              (unsigned long long)signatures, (unsigned long long)stats.attempts,
              (unsigned long long)stats.z_rejects, (unsigned long long)stats.variant_rejects,
              (unsigned long long)stats.hint_rejects, (unsigned long long)stats.second_variants);
  return failures == 0 ? 0 : 1;
}
