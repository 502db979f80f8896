#!/usr/bin/env bash
# The provider through OpenSSL's own command line: keys, a root and a leaf certificate, the chain
# verified and a damaged certificate refused, raw signatures of a file, an encrypted private key,
# the text form, digests refused on every command that takes one, key generation without the
# default provider, and the shipped openssl.cnf. Usage: openssl_cli.sh <directory holding tavik.so>
# A module built with the sanitizers needs their runtime loaded first: TAVIK_OPENSSL_PRELOAD names
# it, and only the openssl program gets it.
set -euo pipefail
# (grep -q on a long output would stop reading early and fail the pipeline by SIGPIPE: such outputs
# go to grep without -q, which reads them whole.)
openssl() { LD_PRELOAD="${TAVIK_OPENSSL_PRELOAD:-${LD_PRELOAD:-}}" command openssl "$@"; }
export OPENSSL_MODULES=$(cd "$1" && pwd)
conf=$(cd "$(dirname "$0")/../../provider" && pwd)/openssl.cnf
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
P=(-provider tavik -provider default)

fail() { echo "FAIL: $*" >&2; exit 1; }
# The command must fail, with the given text in its output.
refused() {
  local want=$1; shift
  if "$@" >out.txt 2>&1; then fail "accepted: $*"; fi
  grep -q -- "$want" out.txt || { cat out.txt >&2; fail "refused without '$want': $*"; }
}

openssl genpkey "${P[@]}" -algorithm tavik -out root.key
openssl genpkey "${P[@]}" -algorithm tavik -out leaf.key
grep -q -- "-----BEGIN PRIVATE KEY-----" root.key || fail "genpkey wrote no PKCS#8 PEM"

# A root, a leaf signed by it, and the chain verified.
openssl req "${P[@]}" -x509 -new -key root.key -subj "/CN=tavik test root" -days 30 -out root.pem
openssl req "${P[@]}" -new -key leaf.key -subj "/CN=tavik test leaf" -out leaf.csr
openssl req "${P[@]}" -in leaf.csr -verify -noout 2>&1 | grep -q "verify OK" || fail "request self-signature"
openssl x509 "${P[@]}" -req -in leaf.csr -CA root.pem -CAkey root.key -CAcreateserial -days 10 -out leaf.pem
openssl verify "${P[@]}" -CAfile root.pem leaf.pem | grep -q "leaf.pem: OK" || fail "chain not verified"
# No security level is claimed: a check that asks for one (auth_level 1: 80 bits) refuses the key.
refused "key too weak" openssl verify "${P[@]}" -auth_level 1 -CAfile root.pem leaf.pem
openssl x509 "${P[@]}" -in leaf.pem -noout -text | grep "Signature Algorithm: tavik" >/dev/null || fail "x509 -text"

# One bit of the leaf's signature (its last bytes) changed: refused.
openssl x509 -in leaf.pem -outform DER -out leaf.der
size=$(stat -c %s leaf.der)
byte=$(od -An -tu1 -j $((size - 20)) -N1 leaf.der | tr -d ' ')
{ head -c $((size - 20)) leaf.der; printf "\\$(printf %o $((byte ^ 4)))"; tail -c 19 leaf.der; } >bad.der
[ "$(stat -c %s bad.der)" = "$size" ] || fail "damaged copy has the wrong size"
openssl x509 "${P[@]}" -inform DER -in bad.der -out bad.pem
refused "certificate signature failure" openssl verify "${P[@]}" -CAfile root.pem bad.pem

# Raw signatures of a file; the file changed by one byte is refused.
head -c 10000 /dev/urandom >msg.bin
openssl pkey "${P[@]}" -in leaf.key -pubout -out leaf.pub
openssl pkeyutl "${P[@]}" -sign -rawin -inkey leaf.key -in msg.bin -out msg.sig
[ "$(stat -c %s msg.sig)" = 2573 ] || fail "signature size"
openssl pkeyutl "${P[@]}" -verify -rawin -pubin -inkey leaf.pub -in msg.bin -sigfile msg.sig | grep -q "Verified Successfully"
printf x >>msg.bin
refused "Verification Failure" openssl pkeyutl "${P[@]}" -verify -rawin -pubin -inkey leaf.pub -in msg.bin -sigfile msg.sig

# A context given with -pkeyopt binds the signature: it verifies under the same bytes (as text or
# hex) only; without it, or under another, it is refused; a context of 256 bytes is refused.
openssl pkeyutl "${P[@]}" -sign -rawin -inkey leaf.key -in msg.bin -pkeyopt context-string:ABC -out ctx.sig
openssl pkeyutl "${P[@]}" -verify -rawin -pubin -inkey leaf.pub -in msg.bin -sigfile ctx.sig \
  -pkeyopt hexcontext-string:414243 | grep -q "Verified Successfully" || fail "context not verified"
refused "Verification Failure" openssl pkeyutl "${P[@]}" -verify -rawin -pubin -inkey leaf.pub -in msg.bin -sigfile ctx.sig
refused "Verification Failure" openssl pkeyutl "${P[@]}" -verify -rawin -pubin -inkey leaf.pub -in msg.bin \
  -sigfile ctx.sig -pkeyopt context-string:ABD
openssl dgst "${P[@]}" -sign leaf.key -out plain.sig msg.bin
refused "Verification Failure" openssl pkeyutl "${P[@]}" -verify -rawin -pubin -inkey leaf.pub -in msg.bin \
  -sigfile plain.sig -pkeyopt context-string:ABC
openssl dgst "${P[@]}" -sign leaf.key -sigopt context-string:ABC -out dctx.sig msg.bin
openssl pkeyutl "${P[@]}" -verify -rawin -pubin -inkey leaf.pub -in msg.bin -sigfile dctx.sig \
  -pkeyopt context-string:ABC | grep -q "Verified Successfully" || fail "dgst -sigopt context not verified"
refused "context-string refused" openssl pkeyutl "${P[@]}" -sign -rawin -inkey leaf.key -in msg.bin \
  -pkeyopt "hexcontext-string:$(head -c 256 /dev/zero | od -An -v -tx1 | tr -d ' \n')" -out long.sig

# dgst signs and verifies streamed; a signature cut by 100 bytes is refused.
openssl dgst "${P[@]}" -sign leaf.key -out msg.dsig msg.bin
openssl dgst "${P[@]}" -verify leaf.pub -signature msg.dsig msg.bin | grep -q "Verified OK" || fail "dgst -verify"
head -c 2473 msg.dsig >cut.sig
refused "Verification failure" openssl dgst "${P[@]}" -verify leaf.pub -signature cut.sig msg.bin

# The private key encrypted, read back with the passphrase, refused with another.
openssl pkey "${P[@]}" -in leaf.key -aes256 -passout pass:right-one -out enc.pem
grep -q -- "-----BEGIN ENCRYPTED PRIVATE KEY-----" enc.pem || fail "not encrypted"
openssl pkey "${P[@]}" -in enc.pem -passin pass:right-one -out dec.pem
cmp -s dec.pem leaf.key || fail "decrypted key differs"
# A wrong passphrase fails the padding check ("bad decrypt"), except about once in 256 salts, when
# the garbage it decrypts to happens to end in valid padding and the key's decoder refuses it.
refused "bad decrypt\|Could not read key" openssl pkey "${P[@]}" -in enc.pem -passin pass:wrong-one -noout

# Text: both halves of the key, and the public one from a certificate's key.
openssl pkey "${P[@]}" -in leaf.key -text -noout >text.txt
for part in "tavik Private-Key:" "seed:" "priv:" "pub:"; do grep -q "^$part" text.txt || fail "-text lacks $part"; done
openssl pkey "${P[@]}" -pubin -in leaf.pub -text -noout | grep "^tavik Public-Key:" >/dev/null || fail "public -text"

# A digest is refused with the provider's own reason on every command that takes one (the
# openssl program would drop it unseen if the key declared "no digest" mandatory).
refused "no digest may be set" openssl dgst "${P[@]}" -sha256 -sign leaf.key msg.bin
refused "no digest may be set" openssl req "${P[@]}" -x509 -new -sha256 -key root.key -subj "/CN=r" -out d.pem
refused "no digest may be set" openssl req "${P[@]}" -new -sha512 -key leaf.key -subj "/CN=l" -out d.csr
refused "no digest may be set" openssl x509 "${P[@]}" -req -sha256 -in leaf.csr -CA root.pem -CAkey root.key \
  -CAcreateserial -out d.pem
refused "no digest may be set" openssl x509 "${P[@]}" -sha256 -in root.pem -signkey root.key -out d.pem
[ ! -s d.pem ] && [ ! -s d.csr ] || fail "a refused digest left a certificate or request"

# openssl ca cannot sign on OpenSSL 3.0, as the README says: it takes the key's default digest
# name "UNDEF" in place of any digest, and libcrypto fails to fetch a digest of that name.
mkdir -p ca/certs && : >ca/index.txt && echo 01 >ca/serial
printf '%s\n' '[ca]' 'default_ca = d' '[d]' 'database = ca/index.txt' 'new_certs_dir = ca/certs' \
  'serial = ca/serial' 'default_md = default' 'policy = p' 'default_days = 1' '[p]' 'commonName = supplied' >ca.cnf
for md in default sha256; do
  refused "UNDEF" openssl ca "${P[@]}" -batch -config ca.cnf -md $md -cert root.pem -keyfile root.key -in leaf.csr -out ca.pem
done

# The tavik provider alone has no random generator for a key's seed: the error names the remedy.
refused "load the default provider too" openssl genpkey -provider tavik -algorithm tavik -out alone.key

# The shipped configuration loads both providers: the whole chain with no -provider option.
(
  export OPENSSL_CONF=$conf
  openssl list -providers | grep "tavik-c provider" >/dev/null || fail "openssl.cnf: tavik not loaded"
  openssl genpkey -algorithm tavik -out c_root.key
  openssl req -x509 -new -key c_root.key -subj "/CN=conf root" -days 3 -out c_root.pem
  openssl genpkey -algorithm tavik -out c_leaf.key
  openssl req -new -key c_leaf.key -subj "/CN=conf leaf" -out c_leaf.csr
  openssl x509 -req -in c_leaf.csr -CA c_root.pem -CAkey c_root.key -CAcreateserial -days 2 -out c_leaf.pem
  openssl verify -CAfile c_root.pem c_leaf.pem | grep -q "c_leaf.pem: OK" || fail "openssl.cnf: chain not verified"
)
# The hybrid pair, tavik-ed25519, where the module offers it: keys, a root and a leaf certificate
# and the chain, raw signatures, and signatures whose halves were swapped or cut refused.
if openssl list "${P[@]}" -key-managers 2>/dev/null | grep "tavik-ed25519" >/dev/null; then
  openssl genpkey "${P[@]}" -algorithm tavik-ed25519 -out proot.key
  openssl genpkey "${P[@]}" -algorithm tavik-ed25519 -out pleaf.key
  openssl req "${P[@]}" -x509 -new -key proot.key -subj "/CN=pair root" -days 30 -out proot.pem
  openssl req "${P[@]}" -new -key pleaf.key -subj "/CN=pair leaf" -out pleaf.csr
  openssl x509 "${P[@]}" -req -in pleaf.csr -CA proot.pem -CAkey proot.key -CAcreateserial -days 10 -out pleaf.pem
  openssl verify "${P[@]}" -CAfile proot.pem pleaf.pem | grep -q "pleaf.pem: OK" || fail "pair chain not verified"
  openssl x509 "${P[@]}" -in pleaf.pem -noout -text | grep "Signature Algorithm: tavik-ed25519" >/dev/null ||
    fail "pair x509"
  refused "no digest may be set" openssl req "${P[@]}" -x509 -new -sha256 -key proot.key -subj "/CN=r" -out pd.pem
  refused "load the default provider too" openssl genpkey -provider tavik -algorithm tavik-ed25519 -out palone.key
  # The single scheme's root does not vouch for the pair's leaf.
  refused "certificate signature failure\|unable to get local issuer" openssl verify "${P[@]}" -CAfile root.pem pleaf.pem
  # A leaf whose Ed25519 half (the signature's last 64 bytes, the certificate's last bytes) has one bit
  # changed: the tavik half alone does not carry it.
  openssl x509 -in pleaf.pem -outform DER -out pleaf.der
  size=$(stat -c %s pleaf.der)
  byte=$(od -An -tu1 -j $((size - 10)) -N1 pleaf.der | tr -d ' ')
  { head -c $((size - 10)) pleaf.der; printf "\\$(printf %o $((byte ^ 1)))"; tail -c 9 pleaf.der; } >pbad.der
  openssl x509 "${P[@]}" -inform DER -in pbad.der -out pbad.pem
  refused "certificate signature failure" openssl verify "${P[@]}" -CAfile proot.pem pbad.pem

  openssl pkey "${P[@]}" -in pleaf.key -pubout -out pleaf.pub
  openssl pkeyutl "${P[@]}" -sign -rawin -inkey pleaf.key -in msg.bin -out pmsg.sig
  [ "$(stat -c %s pmsg.sig)" = 2637 ] || fail "pair signature size"
  openssl pkeyutl "${P[@]}" -verify -rawin -pubin -inkey pleaf.pub -in msg.bin -sigfile pmsg.sig |
    grep -q "Verified Successfully" || fail "pair signature not verified"
  # Either half taken from a signature of another message, or the tavik half alone: refused.
  printf y >other.bin
  openssl pkeyutl "${P[@]}" -sign -rawin -inkey pleaf.key -in other.bin -out pother.sig
  { head -c 2573 pmsg.sig; tail -c 64 pother.sig; } >mixed1.sig
  { head -c 2573 pother.sig; tail -c 64 pmsg.sig; } >mixed2.sig
  head -c 2573 pmsg.sig >half.sig
  for bad in mixed1.sig mixed2.sig half.sig; do
    refused "Verification Failure" openssl pkeyutl "${P[@]}" -verify -rawin -pubin -inkey pleaf.pub -in msg.bin -sigfile $bad
  done
  # Its tavik half is no tavik signature of the message.
  refused "Verification Failure" openssl pkeyutl "${P[@]}" -verify -rawin -pubin -inkey leaf.pub -in msg.bin -sigfile half.sig
  openssl pkey "${P[@]}" -in pleaf.key -text -noout >ptext.txt  # whole, before grep -q stops reading
  grep -q "^tavik-ed25519 Private-Key:" ptext.txt || fail "pair -text"
  openssl pkey "${P[@]}" -in pleaf.key -aes256 -passout pass:pw -out penc.pem
  openssl pkey "${P[@]}" -in penc.pem -passin pass:pw -out pdec.pem
  cmp -s pdec.pem pleaf.key || fail "decrypted pair key differs"
else
  echo "the module offers no tavik-ed25519: the pair's part skipped"
fi
echo "openssl command line: all passed"
