// tavik convert: a key from one of the forms the tool reads into another. The forms: the tool's own
// text files (a secret key sealed under a passphrase or stored plain), raw bytes (1472 for a public
// key, 3056 for a secret key; 1504 and 3120 for a tavik-ed25519 pair's), and the containers other
// programs read (a SubjectPublicKeyInfo or a PrivateKeyInfo, in DER or PEM, under the scheme's
// identifier or the pair's). Which kind and form the input is, is read from its bytes.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tavik_cli_commands.h"
#include "tavik_cli_hybrid.h"
#include "tavik_der.h"
#include "tavik_hybrid_der.h"

namespace tavik_cli {

const char *const CONVERT_HELP =
    "tavik convert -i INFILE -o OUTFILE --to tavik|pem|der|raw [-f] [--no-passphrase]\n"
    "              [--passphrase-file FILE | --passphrase-fd N]\n"
    "              [--new-passphrase-file FILE | --new-passphrase-fd N]\n"
    "  Writes the public or secret key of INFILE into OUTFILE in another form: tavik (this tool's\n"
    "  key files), pem or der (a SubjectPublicKeyInfo or PrivateKeyInfo, as OpenSSL reads them) or\n"
    "  raw (the key's bytes). INFILE may be any of these; its form and kind are read from it. A\n"
    "  tavik-ed25519 pair's key converts the same way, under the pair's identifier and sizes. A\n"
    "  sealed secret key asks for its passphrase (or --passphrase-file/-fd). A secret key written\n"
    "  as tavik is sealed under a new passphrase (asked twice, or --new-passphrase-file/-fd) unless\n"
    "  --no-passphrase; written as pem, der or raw it is NOT encrypted (these forms carry no\n"
    "  passphrase here): the file gets mode 0600 and the command warns. A seed stored with a key in\n"
    "  PEM or DER is kept when the output is PEM or DER. OUTFILE is kept unless -f.\n";

namespace {

enum class Form { tavik, pem, der, raw };
constexpr const char *FORM_NAMES[] = {"tavik", "pem", "der", "raw"};
constexpr size_t INPUT_LIMIT = 64 * 1024;

// Bytes that may hold a secret key: reserved once (never copied by growing) and wiped.
struct SecretText {
  std::string bytes;
  SecretText() { bytes.reserve(INPUT_LIMIT + 4096); }
  ~SecretText() { wipe(bytes); }
};

void read_input(const std::string &path, SecretText *t) {
  const std::string name = shown_path(path);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error{name + ": " + std::strerror(errno)};
  char buf[4096];
  ssize_t n = 0;
  while (t->bytes.size() <= INPUT_LIMIT && (n = read(fd, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    t->bytes.append(buf, size_t(n));
  }
  const int err = errno;
  sodium_memzero(buf, sizeof buf);
  close(fd);
  if (n < 0) throw Error{name + ": " + std::strerror(err)};
  if (t->bytes.size() > INPUT_LIMIT) throw Error{name + ": larger than any key file (64 KiB)"};
}

bool starts(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// The key of the input: *secret tells which kind, *pair whether a tavik-ed25519 pair's; the secret
// key (and a seed stored beside it, *form having TAVIK_FORM_SEED) or the public key. *from names
// the input's form.
struct Key {
  bool secret = false;
  bool pair = false;
  uint8_t pk[TAVIK_HYBRID_PK_BYTES] = {};
  SecretKey sk;
  uint8_t seed[TAVIK_SEED_BYTES] = {};
  uint32_t form = TAVIK_FORM_KEY;
  std::string id;
  Form from = Form::raw;
  ~Key() { sodium_memzero(seed, sizeof seed); }
  size_t pk_bytes() const { return pair ? TAVIK_HYBRID_PK_BYTES : TAVIK_PK_BYTES; }
  size_t sk_bytes() const { return secret_key_bytes(pair); }
};
static_assert(TAVIK_HYBRID_SEED_BYTES == TAVIK_SEED_BYTES);

// A container's key, by the pair's decoder where its identifier is the pair's (k->pair), else by
// the single scheme's.
int32_t decode_container(Key *k, bool pem, bool secret, const std::string &b) {
  const auto *der = reinterpret_cast<const uint8_t *>(b.data());
  k->pair = pem ? pem_names_pair(b.data(), b.size(), secret) : der_names_pair(der, b.size(), secret);
  if (k->pair)
    return secret ? (pem ? tavik_hybrid_sk_from_pem(k->sk.bytes, k->seed, &k->form, b.data(), b.size())
                         : tavik_hybrid_sk_from_der(k->sk.bytes, k->seed, &k->form, der, b.size()))
                  : (pem ? tavik_hybrid_pk_from_pem(k->pk, b.data(), b.size())
                         : tavik_hybrid_pk_from_der(k->pk, der, b.size()));
  return secret ? (pem ? tavik_sk_from_pem(k->sk.bytes, k->seed, &k->form, b.data(), b.size())
                       : tavik_sk_from_der(k->sk.bytes, k->seed, &k->form, der, b.size()))
                : (pem ? tavik_pk_from_pem(k->pk, b.data(), b.size()) : tavik_pk_from_der(k->pk, der, b.size()));
}

void der_error(const std::string &name, const char *what, int32_t r) {
  throw Error{name + ": not a tavik key (" + what + ": " + tavik_der_error_string(r) + ")"};
}

void read_key(Options &o, const std::string &path, Key *k) {
  const std::string name = shown_path(path);
  SecretText t;
  read_input(path, &t);
  const std::string &b = t.bytes;
  const auto *bytes = reinterpret_cast<const uint8_t *>(b.data());
  if (starts(b, "tavik public key v") || starts(b, "tavik secret key v") || starts(b, "tavik signature v")) {
    k->from = Form::tavik;
    k->secret = starts(b, "tavik secret key v");
    if (!k->secret) {
      // a signature file is refused there as the wrong kind
      k->pair = read_public_key(path, k->pk, sizeof k->pk) == TAVIK_HYBRID_PK_BYTES;
    } else {
      k->pair = open_checked(o, read_document(path, Kind::secret_key), path, &k->sk, &k->id, k->pk) ==
                TAVIK_HYBRID_PK_BYTES;
      return;
    }
  } else if (starts(b, "-----BEGIN ")) {
    k->from = Form::pem;
    if (starts(b, "-----BEGIN ENCRYPTED PRIVATE KEY-----"))
      throw Error{name + ": an encrypted PKCS#8 key, which this tool does not read (openssl pkey decrypts it)"};
    k->secret = starts(b, "-----BEGIN PRIVATE KEY-----");
    const int32_t r = decode_container(k, true, k->secret, b);
    if (r != TAVIK_OK) der_error(name, "PEM", r);
  } else {
    // A container is tried first: a raw key's size may also be a container's (the single scheme's
    // SubjectPublicKeyInfo is as long as a pair's raw public key).
    const bool der = !b.empty() && bytes[0] == 0x30;
    int32_t r = TAVIK_DER_BAD_TAG;
    if (der) {
      r = decode_container(k, false, false, b);
      if (r == TAVIK_DER_BAD_TAG) {  // not a SubjectPublicKeyInfo's shape: a PrivateKeyInfo?
        r = decode_container(k, false, true, b);
        k->secret = r == TAVIK_OK;
      }
    }
    const size_t n = b.size();
    if (der && r == TAVIK_OK) {
      k->from = Form::der;
    } else if (n == TAVIK_PK_BYTES || n == TAVIK_SK_BYTES || n == TAVIK_HYBRID_PK_BYTES || n == TAVIK_HYBRID_SK_BYTES) {
      k->from = Form::raw;
      k->secret = n == TAVIK_SK_BYTES || n == TAVIK_HYBRID_SK_BYTES;
      k->pair = n == TAVIK_HYBRID_PK_BYTES || n == TAVIK_HYBRID_SK_BYTES;
      std::memcpy(k->secret ? k->sk.bytes : k->pk, bytes, n);
    } else if (der) {
      der_error(name, "DER", r);
    } else {
      throw Error{name + ": not a key this tool reads (its key files, PEM, DER, or the raw " +
                  std::to_string(TAVIK_PK_BYTES) + " or " + std::to_string(TAVIK_SK_BYTES) + " bytes of a key, " +
                  std::to_string(TAVIK_HYBRID_PK_BYTES) + " or " + std::to_string(TAVIK_HYBRID_SK_BYTES) +
                  " of a " + PAIR_ALGORITHM + " pair's)"};
    }
  }
  if (k->secret) {
    note_secret_key(k->sk.bytes);
    if (k->pair) note_secret(k->sk.bytes + TAVIK_HYBRID_SK_ED25519_SEED_OFFSET, TAVIK_HYBRID_ED25519_SEED_BYTES);
    if (!(k->pair ? pair_public_key(k->pk, k->sk.bytes) : tavik_pk_from_sk(k->pk, k->sk.bytes) == TAVIK_OK))
      throw Error{name + ": damaged secret key (its parts disagree)"};
  }
  k->id = key_id(k->pk, k->pk_bytes());
}

// The output's bytes in `out` (reserved, so never copied by growing).
void encode(Options &o, const Key &k, Form to, const std::string &outname, std::string *out) {
  const uint8_t *seed = (k.form & TAVIK_FORM_SEED) ? k.seed : nullptr;
  size_t n = 0;
  int32_t r = TAVIK_OK;
  switch (to) {
    case Form::tavik:
      if (!k.secret) {
        *out = format_document(public_document(k.pk, k.pk_bytes()));
      } else {
        Passphrase pass;
        const std::string *p = new_passphrase(o, "--new-", "passphrase for " + outname + ": ", &pass);
        *out = format_document(seal_secret_key(k.sk.bytes, k.id, p, DEFAULT_SEAL_LIMITS, k.pair));
      }
      return;
    case Form::raw:
      out->assign(reinterpret_cast<const char *>(k.secret ? k.sk.bytes : k.pk), k.secret ? k.sk_bytes() : k.pk_bytes());
      return;
    case Form::pem:
      out->resize(std::max<size_t>(TAVIK_SK_PEM_MAX_BYTES, TAVIK_HYBRID_SK_PEM_MAX_BYTES));
      if (k.pair)
        r = k.secret ? tavik_hybrid_sk_to_pem(out->data(), out->size(), &n, seed, k.sk.bytes)
                     : tavik_hybrid_pk_to_pem(out->data(), out->size(), &n, k.pk);
      else
        r = k.secret ? tavik_sk_to_pem(out->data(), out->size(), &n, seed, k.sk.bytes)
                     : tavik_pk_to_pem(out->data(), out->size(), &n, k.pk);
      break;
    case Form::der: {
      out->resize(std::max<size_t>(TAVIK_PKCS8_MAX_BYTES, TAVIK_HYBRID_PKCS8_MAX_BYTES));
      auto *d = reinterpret_cast<uint8_t *>(out->data());
      if (k.pair)
        r = k.secret ? tavik_hybrid_sk_to_der(d, out->size(), &n, seed, k.sk.bytes)
                     : tavik_hybrid_pk_to_der(d, out->size(), &n, k.pk);
      else
        r = k.secret ? tavik_sk_to_der(d, out->size(), &n, seed, k.sk.bytes)
                     : tavik_pk_to_der(d, out->size(), &n, k.pk);
      break;
    }
  }
  if (r != TAVIK_OK) throw Error{std::string("encoding failed: ") + tavik_der_error_string(r)};
  out->resize(n);
}

}  // namespace

int cmd_convert(Options &o) {
  if (!o.count("-i") || !o.count("-o") || !o.count("--to")) throw Error{"name the input (-i), the output (-o) and --to"};
  const std::string in = o["-i"], outpath = o["-o"];
  int to = -1;
  for (int f = 0; f < 4; ++f) {
    if (o["--to"] == FORM_NAMES[f]) to = f;
  }
  if (to < 0) throw Error{"--to " + shown_path(o["--to"]) + ": tavik, pem, der or raw expected"};
  if (in == "-" || outpath == "-" || path_reads_stdin(in))
    throw Error{"keys are converted between files, not through standard input or output"};
  const std::optional<FileId> old = output_file(outpath, input_files(o, {in}), o.count("-f") != 0, false);
  Key k;
  read_key(o, in, &k);
  const bool sealing = k.secret && Form(to) == Form::tavik;
  if (!sealing && (o.count("--no-passphrase") || o.count("--new-passphrase-file") || o.count("--new-passphrase-fd")))
    throw Error{"--no-passphrase and --new-passphrase-* apply to a secret key written as tavik only"};
  SecretText out;
  const std::string outname = shown_path(outpath);
  encode(o, k, Form(to), outname, &out.bytes);
  AtomicWrites w;
  w.add(outpath, out.bytes, k.secret, old ? &*old : nullptr);
  w.commit();
  if (k.secret && !sealing)
    std::fprintf(stderr, "tavik convert: warning: %s holds the secret key unencrypted (mode 0600)\n", outname.c_str());
  std::printf("key id %s%s: %s key %s (%s) written to %s as %s%s\n", k.id.c_str(), k.pair ? " (tavik-ed25519)" : "",
              k.secret ? "secret" : "public",
              shown_path(in).c_str(), FORM_NAMES[int(k.from)], outname.c_str(), FORM_NAMES[to],
              sealing ? (o.count("--no-passphrase") ? " (unencrypted)" : " (passphrase-protected)") : "");
  return EXIT_VALID;
}

}  // namespace tavik_cli
