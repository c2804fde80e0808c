#!/usr/bin/env python3
"""sign_appimage.py FILE GNUPGHOME: signs a type-2 AppImage in place.

Zeroes the ELF sections .sha256_sig and .sig_key, takes the SHA-256 of the
whole file as 64 lower-case hex digits, signs that text with an armoured
detached signature and writes it (NUL-padded) into .sha256_sig, and the
armoured public key into .sig_key. Written apart from the program's own
reader, so the two do not share a mistake."""
import hashlib, struct, subprocess, sys

path, home = sys.argv[1], sys.argv[2]
data = bytearray(open(path, 'rb').read())
assert data[:4] == b'\x7fELF' and data[4] == 2 and data[5] == 1, 'ELF64 little-endian expected'
shoff, = struct.unpack_from('<Q', data, 0x28)
shentsize, shnum, shstrndx = struct.unpack_from('<HHH', data, 0x3A)
def section(i):
    name, _type, _flags, _addr, offset, size = struct.unpack_from('<IIQQQQ', data, shoff + i * shentsize)
    return name, offset, size
_, names_at, names_size = section(shstrndx)
names = bytes(data[names_at:names_at + names_size])
found = {}
for i in range(shnum):
    name, offset, size = section(i)
    found[names[name:names.index(b'\0', name)].decode()] = (offset, size)
sig_at, sig_size = found['.sha256_sig']
key_at, key_size = found['.sig_key']
data[sig_at:sig_at + sig_size] = bytes(sig_size)
data[key_at:key_at + key_size] = bytes(key_size)
digest = hashlib.sha256(data).hexdigest().encode()
gpg = ['gpg', '--homedir', home, '--batch', '--quiet', '--pinentry-mode', 'loopback', '--passphrase', '']
signature = subprocess.run(gpg + ['--detach-sign', '--armor'], input=digest, capture_output=True, check=True).stdout
key = subprocess.run(gpg + ['--export', '--armor'], capture_output=True, check=True).stdout
assert len(signature) < sig_size and len(key) < key_size, 'sections too small'
data[sig_at:sig_at + len(signature)] = signature
data[key_at:key_at + len(key)] = key
open(path, 'wb').write(data)
