// Constant-time check. The key-generation seed, the random bytes of hedged signing and the secret
// fields of the secret key are marked secret (src/ct.h); the tool of the build then reports every
// branch, memory index or division computed from them that the library has not declassified on
// purpose. Two builds run it:
//   TAVIK_CT_VALGRIND=ON, under valgrind's memcheck (make test-ct), on what valgrind can run: the
//     scalar and avx2 paths, and the avx512 path's source compiled over SIMDe's portable
//     intrinsics (TAVIK_CT_AVX512_EMULATED=ON), as is the simd128 path's (WebAssembly SIMD) with
//     TAVIK_CT_SIMD128_EMULATED=ON;
//   TAVIK_CT_MSAN=ON, the library built by clang under MemorySanitizer with address checks
//     (make test-ct-avx512), on the code compiled for AVX-512 itself, where the processor has it.
// The messages are chosen so that signing takes every path: several attempts, an attempt abandoned
// for each of the three reasons, and polynomials kept with their first and with their second
// candidate. Outside either tool the program still checks the round trips and that every path was
// taken.
//
// Usage: tavik_ct_check [--plant=KIND] [PATH...]. Without a PATH the process's own path runs;
// each PATH (scalar, avx2/LANES, avx512/BITS/LANES, simd128/LANES where the build has it, with
// LANES 4 or 8 and BITS 256 or 512) runs
// every check on that path's kernels at that Keccak lane width, in this thread. Exit status 3:
// a named path cannot run on this processor (nothing was checked). --plant=KIND (builds with
// the avx512 path under either tool) puts a deliberate leak into the avx512 path's kernels
// (tests/ct/planted.h): the run must then fail, reporting it.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cpu.h"
#include "ct.h"
#include "kernels.h"
#include "params.h"
#include "randombytes_seam.h"
#include "shake_lanes.h"
#include "signature.h"
#include "tavik.h"
#include "tavik_api.h"
#include "tavik_der.h"

#if TAVIK_CT_PLANTED
#include "ct/planted.h"
#endif

#if TAVIK_CT_SIMD128
#include "simd128/kernels_simd128.h"
#endif

#ifndef TAVIK_AVX512_EMULATED
#define TAVIK_AVX512_EMULATED 0
#endif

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
    TAVIK_EXPECT_PUBLIC(sig, sizeof sig);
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
  // Under a context, and from the mu of the message under it.
  static const uint8_t ctx[3] = {'c', 't', 'x'};
  static uint8_t mu[TAVIK_MU_BYTES];
  static tavik_mu_state ms;
  expect(tavik_mu_init(&ms, pk, ctx, sizeof ctx) == 0 && tavik_mu_update(&ms, msg, len) == 0 &&
             tavik_mu_final(&ms, mu) == 0, "mu");
  const auto check_ctx = [&](int32_t r, const char *what) {
    expect(r == 0, what);
    TAVIK_EXPECT_PUBLIC(sig, sizeof sig);
    expect(tavik_verify_ctx(pk, ctx, sizeof ctx, sig, SIG_BYTES, msg, len) == 0, what);
  };
  check_ctx(tavik_sign_ctx_hedged(sk, ctx, sizeof ctx, msg, len, sig), "tavik_sign_ctx_hedged");
  check_ctx(tavik_sign_mu(sk, mu, sig), "tavik_sign_mu");
  check_ctx(tavik_sign_expanded_mu_hedged(xsk, mu, sig), "tavik_sign_expanded_mu_hedged");
  size_t siglen = 0;
  check(crypto_sign_signature(sig, &siglen, msg, len, sk), "crypto_sign_signature");
  static uint8_t opened[64];
  unsigned long long smlen = 0, mlen = 0;
  expect(crypto_sign(sm, &smlen, msg, len, sk) == 0, "crypto_sign");
  TAVIK_EXPECT_PUBLIC(sm, SIG_BYTES + len);
  expect(crypto_sign_open(opened, &mlen, sm, smlen, pk) == 0 && mlen == len, "crypto_sign");
}

// Key generation, every signing entry point and key expansion on the kernels in use; the secret
// key made from the fixed seed is left in sk, its public fields public, for check_containers.
void check_keys_and_signing(const uint8_t *seed, uint8_t *pk, uint8_t *sk) {
  static uint8_t sig[SIG_BYTES], msg[59];
  expect(sig_keygen_from_seed(pk, sk, seed) == 0, "key generation failed");
  // The public key must come out public: the tool reports any byte still derived from the seed.
  TAVIK_EXPECT_PUBLIC(pk, PK_BYTES);

  // Signing starts from a stored key: its public fields public, its secret fields secret.
  TAVIK_DECLASSIFY(sk, SK_BYTES);
  for (const Range &r : SECRET_SK) TAVIK_SECRET(sk + r.from, r.to - r.from);

  SignStats stats;
  for (size_t i = 0; i < sizeof msg; ++i) msg[i] = uint8_t(i);
  for (int m : MESSAGES) {
    msg[0] = uint8_t(m);
    msg[1] = uint8_t(m >> 8);
    uint64_t siglen = 0;
    expect(sign_with_stats(sk, msg, sizeof msg, sig, &siglen, &stats) == 0, "signing failed");
    TAVIK_EXPECT_PUBLIC(sig, sizeof sig);
    expect(sig_verf(pk, sig, siglen, msg, sizeof msg) == 0, "a signature does not verify");
  }

  // The public key rebuilt from the secret key comes out public and equal to the one made.
  static uint8_t pk2[PK_BYTES];
  expect(tavik_pk_from_sk(pk2, sk) == 0, "rebuilding the public key failed");
  TAVIK_EXPECT_PUBLIC(pk2, sizeof pk2);
  expect(std::memcmp(pk, pk2, PK_BYTES) == 0, "the rebuilt public key differs");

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
    TAVIK_EXPECT_PUBLIC(sig2, sizeof sig2);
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
  TAVIK_EXPECT_PUBLIC(pk3, sizeof pk3);
  expect(tavik_crypto_sign_keypair(pk3, sk3) == 0, "crypto_sign_keypair failed");
  TAVIK_EXPECT_PUBLIC(pk3, sizeof pk3);
  TAVIK_DECLASSIFY(sk3, SEED_BYTES);
  TAVIK_DECLASSIFY(sk3 + SK1_BYTES, CRH_BYTES);
  expect(tavik_expand_sk(&xsk, sk3) == 0, "expanding a drawn key failed");
  TAVIK_SECRET(&xsk, sizeof xsk);
  sign_everywhere(pk3, sk3, &xsk, msg, sizeof msg);
  tavik_expanded_sk_wipe(&xsk);
  randombytes_seam_reset();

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
}

// The key containers keep the seed and the secret fields secret, through DER and PEM, both ways.
// The DER decoder may look at tags and lengths; in the PEM text, base64 groups that carry a tag
// or length bit are made public, the groups of secret bytes alone stay secret.
void check_containers(const uint8_t *seed, const uint8_t *sk) {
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
  static uint8_t sk_plain[SK_BYTES], seed_plain[SEED_BYTES];
  std::memcpy(sk_plain, sk, SK_BYTES);
  std::memcpy(seed_plain, seed, SEED_BYTES);
  for (void *p : {(void *)sk_der, (void *)sk_pem, (void *)sk_plain}) TAVIK_DECLASSIFY(p, SK_BYTES);
  TAVIK_DECLASSIFY(seed_der, sizeof seed_der);
  TAVIK_DECLASSIFY(seed_plain, sizeof seed_plain);
  expect(form == TAVIK_FORM_BOTH && std::memcmp(sk_der, sk_plain, SK_BYTES) == 0 &&
             std::memcmp(sk_pem, sk_plain, SK_BYTES) == 0 && std::memcmp(seed_der, seed_plain, SEED_BYTES) == 0,
         "the containers changed the key");
}

// The kernels and Keccak lane width a PATH argument names, when this processor runs them.
struct PathRun {
  const Kernels *k = nullptr;
  uint32_t lanes = 4;
  bool avx512 = false;
};

// 0 with *run filled; 2 for a name that is no path; 3 for a path this processor cannot run (the
// avx512 path of a build whose AVX-512 kernels are emulated runs wherever avx2 does).
int parse_path(const char *name, PathRun *run) {
  const auto lanes_of = [](const char *s) { return std::strcmp(s, "4") == 0 ? 4u : std::strcmp(s, "8") == 0 ? 8u : 0u; };
  if (std::strcmp(name, "scalar") == 0) {
    run->k = &kernels_of(Backend::scalar);
    return 0;
  }
  if (std::strncmp(name, "avx2/", 5) == 0 && (run->lanes = lanes_of(name + 5)) != 0) {
    if (!backend_available(Backend::avx2)) return 3;
    run->k = &kernels_of(Backend::avx2);
    return 0;
  }
  const char *bits = name + 7;
  if (std::strncmp(name, "avx512/", 7) == 0 && (std::strncmp(bits, "256/", 4) == 0 || std::strncmp(bits, "512/", 4) == 0) &&
      (run->lanes = lanes_of(bits + 4)) != 0) {
    const Backend needs = TAVIK_AVX512_EMULATED ? Backend::avx2 : Backend::avx512;
    if (!backend_available(needs)) return 3;
    run->k = &kernels_avx512(bits[0] == '5' ? 512 : 256);
    run->avx512 = true;
    return 0;
  }
#if TAVIK_CT_SIMD128
  // The simd128 path's kernels over portable intrinsics: any processor runs them.
  if (std::strncmp(name, "simd128/", 8) == 0 && (run->lanes = lanes_of(name + 8)) != 0) {
    static const Kernels simd128 = simd128_table(kernels_of(Backend::scalar));
    run->k = &simd128;
    return 0;
  }
#endif
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  static uint8_t pk[PK_BYTES], sk[SK_BYTES];
  uint8_t seed[SEED_BYTES];
  const char *plant = nullptr;
  int first = 1;
  if (argc > 1 && std::strncmp(argv[1], "--plant=", 8) == 0) {
    plant = argv[1] + 8;
    first = 2;
  }
  PathRun runs[16];
  const int count = argc - first;
  if (count > 16) return 2;
  for (int i = 0; i < count; ++i) {
    const int r = parse_path(argv[first + i], &runs[i]);
    if (r == 3) std::printf("ct_check: this processor cannot run the %s path; nothing checked\n", argv[first + i]);
    if (r == 2) std::fprintf(stderr, "ct_check: %s is not a path (scalar, avx2/4|8, avx512/256|512/4|8, simd128/4|8)\n", argv[first + i]);
    if (r != 0) return r;
  }
#if TAVIK_CT_PLANTED
  const bool plant_known = plant == nullptr || ct_planted::planted_table(kernels_of(Backend::scalar), plant) != nullptr;
#else
  const bool plant_known = plant == nullptr;
#endif
  if (!plant_known) {
    std::fprintf(stderr, "ct_check: --plant=%s is not a planted leak of this build\n", plant);
    return 2;
  }

  // Every check from a seed marked secret, on the kernels and lane width in use in this thread.
  const auto check_all = [&] {
    for (size_t j = 0; j < SEED_BYTES; ++j) seed[j] = uint8_t(7 * j + 1);
    TAVIK_SECRET(seed, sizeof seed);
    check_keys_and_signing(seed, pk, sk);
    check_containers(seed, sk);
  };
  if (count == 0) {
    std::printf("ct_check: the process's path\n");
    check_all();
  }
  for (int i = 0; i < count; ++i) {
    const PathRun &run = runs[i];
    std::printf("ct_check: %s\n", argv[first + i]);
    std::fflush(stdout);
    const Kernels *k = run.k;
#if TAVIK_CT_PLANTED
    if (plant != nullptr && run.avx512) k = ct_planted::planted_table(*run.k, plant);
#endif
    const KernelsInThread use_kernels(*k);
    const KeccakLanesInThread use_lanes(run.lanes);
    check_all();
  }
  return failures == 0 ? 0 : 1;
}
