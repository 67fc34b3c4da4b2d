#!/usr/bin/env python3
"""Writes the seed corpus of the message-decryption fuzz targets with the
openssl command-line tool, for the fixed RSA test key of fuzz_common.h.
Usage: make_corpus.py"""
import os, re, subprocess, tempfile

here = os.path.dirname(os.path.abspath(__file__))


def key_pem():
    text = open(os.path.join(here, "fuzz_common.h")).read()
    body = re.search(r"kRsaPkcs8\[\] = \{(.*?)\};", text, re.S).group(1)
    der = bytes(int(x, 16) for x in re.findall(r"0x([0-9a-f]{2})", body))
    fd, path = tempfile.mkstemp(suffix=".pem")
    os.close(fd)
    pem_bytes = subprocess.run(["openssl", "pkey", "-inform", "DER"], input=der, capture_output=True,
                               check=True).stdout
    open(path, "wb").write(pem_bytes)
    return path


pem = key_pem()
SYM = bytes.fromhex("00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210")


def ossl(args, data):
    return subprocess.run(["openssl"] + args, input=data, capture_output=True, check=True).stdout


def der(args):
    return subprocess.run(["openssl"] + args + ["-in", pem, "-outform", "DER"], capture_output=True, check=True).stdout


def raw(block, private_op):
    if private_op:
        return ossl(["pkeyutl", "-decrypt", "-inkey", pem, "-pkeyopt", "rsa_padding_mode:none"], block)
    pub = subprocess.run(["openssl", "pkey", "-in", pem, "-pubout"], capture_output=True, check=True).stdout
    path = "/tmp/mss_corpus_pub.pem"
    open(path, "wb").write(pub)
    return ossl(["pkeyutl", "-encrypt", "-pubin", "-inkey", path, "-pkeyopt", "rsa_padding_mode:none"], block)


def rsa_blocks(stream, private_op, k=64):
    per = k - 2
    stream += bytes((i * 7) & 0xFF for i in range((-len(stream)) % per or (0 if stream else per)))
    out = b""
    for i in range(0, len(stream), per):
        out += raw(b"\x00" + stream[i:i + per] + b"\xff", private_op)
    return out


def cbc(cipher, key, iv, pt):
    return ossl(["enc", "-" + cipher, "-K", key.hex(), "-iv", iv.hex(), "-nopad", "-provider", "legacy",
                 "-provider", "default"], pt)


def write(target, name, data):
    d = os.path.join(here, "corpus", target)
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, name), "wb").write(data)


plain = b"keytab bytes for the fuzzer seed corpus" * 3
spki = der(["pkey", "-pubout"])
# RSA, form 1: selector 0 = fixed private key, 1 = fixed public key.
write("fuzz_rsa_decrypt_message", "private", b"\x00\x01" + len(plain).to_bytes(4, "big") + rsa_blocks(plain, False))
write("fuzz_rsa_decrypt_message", "public", b"\x01\x01" + len(plain).to_bytes(4, "big") + rsa_blocks(plain, True))
write("fuzz_rsa_decrypt_message", "keyfromdata", b"\x80" + len(spki).to_bytes(2, "big") + spki + b"\x01\x00\x00\x00\x02" + bytes(64))
write("fuzz_rsa_decrypt_message", "short", b"\x00\x01\x00\x00")
# RSA, form 3.
s3 = len(plain).to_bytes(4, "big") + plain
write("fuzz_rsa_decrypt_message3", "private", b"\x00\x02" + rsa_blocks(s3, False))
write("fuzz_rsa_decrypt_message3", "public", b"\x01\x02" + rsa_blocks(s3, True))
write("fuzz_rsa_decrypt_message3", "keyfromdata", b"\x81" + len(spki).to_bytes(2, "big") + spki + b"\x02" + bytes(128))

# Symmetric: selector picks the type from the target's list.
def prefixed(cipher, key, block, pt):
    padded = pt + bytes((-len(pt)) % block)
    return b"\x01" + len(pt).to_bytes(4, "big") + cbc(cipher, key, key[:block], padded)


def riv(cipher, key, block, pt):
    p = block - len(pt) % block
    iv = bytes(range(block))
    return iv + cbc(cipher, key, iv, pt + bytes(p - 1) + bytes([p - 1]))


write("fuzz_aes_decrypt_message", "aes128", b"\x00" + prefixed("aes-128-cbc", SYM[:16], 16, plain))
write("fuzz_aes_decrypt_message", "aes256", b"\x01" + prefixed("aes-256-cbc", SYM, 16, plain))
write("fuzz_aes_decrypt_message", "keyfromdata", b"\x81\x00\x10" + SYM[:16] + prefixed("aes-128-cbc", SYM[:16], 16, b"x"))
write("fuzz_des_decrypt_message", "des", b"\x00" + prefixed("des-cbc", SYM[:8], 8, plain))
write("fuzz_des_decrypt_message", "tdes", b"\x02" + prefixed("des-ede3-cbc", SYM[:24], 8, plain))
write("fuzz_des_decrypt_message", "keyfromdata", b"\x82\x00\x18" + SYM[:24] + prefixed("des-ede3-cbc", SYM[:24], 8, b"x"))
write("fuzz_aes_riv_decrypt_message2", "aes128", b"\x00" + riv("aes-128-cbc", SYM[:16], 16, plain))
write("fuzz_aes_riv_decrypt_message2", "aes256", b"\x01" + riv("aes-256-cbc", SYM, 16, plain))
write("fuzz_aes_riv_decrypt_message2", "sixteen", b"\x00" + bytes(16))
write("fuzz_des_riv_decrypt_message2", "des", b"\x00" + riv("des-cbc", SYM[:8], 8, plain))
write("fuzz_des_riv_decrypt_message2", "tdes", b"\x02" + riv("des-ede3-cbc", SYM[:24], 8, plain))

os.unlink(pem)
