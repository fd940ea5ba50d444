#!/usr/bin/env python3
"""A second Blowfish implementation for the tests, from python's cryptography package.

usage: blowfish_peer.py encrypt|decrypt KEYHEX ORDER < input > output
ORDER "be" is the customary block byte order, "le" reads each 32-bit half of a
block little-endian (the order of the node list container and the ticket
store). The input must be whole 8-byte blocks.
"""
import sys

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
except ImportError:  # older releases keep it with the other algorithms
    import warnings
    warnings.simplefilter("ignore")
    from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
from cryptography.hazmat.primitives.ciphers import Cipher, modes


def swap_words(data):
    return b"".join(data[i:i + 4][::-1] for i in range(0, len(data), 4))


def main():
    op, key, order = sys.argv[1], bytes.fromhex(sys.argv[2]), sys.argv[3]
    data = sys.stdin.buffer.read()
    if len(data) % 8:
        sys.exit("input is not whole blocks")
    cipher = Cipher(Blowfish(key), modes.ECB())
    ctx = cipher.encryptor() if op == "encrypt" else cipher.decryptor()
    if order == "le":
        data = swap_words(data)
    out = ctx.update(data) + ctx.finalize()
    if order == "le":
        out = swap_words(out)
    sys.stdout.buffer.write(out)


main()
