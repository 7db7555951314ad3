"""Test certificates made with openssl, and Authenticode signing and
verification with osslsigncode, for the signed-installer tests (on the host
and under wine64).

make_chain(folder, intermediates) makes a root, that many intermediate
authorities below it (sharing one key, which keeps the making quick) and a
code-signing leaf at the end; a long chain makes a large signature, since
every certificate of it goes into the signature. A chain is kept in its
folder (under build/) for the next run.
"""
import os
import subprocess


def _openssl(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True, capture_output=True, timeout=300)


class Chain:
    def __init__(self, folder, root, certs, key):
        self.folder = folder
        self.root = root    # the root certificate (PEM): what verification trusts
        self.certs = certs  # the leaf, then the authorities up to the root (PEM)
        self.key = key      # the leaf's key


def make_chain(folder, intermediates=0):
    """The chain in folder, made there unless an earlier run left it."""
    certs, root, key = (os.path.join(folder, n) for n in ("certs.pem", "root.pem", "leaf.key"))
    if os.path.exists(certs):
        return Chain(folder, root, certs, key)
    os.makedirs(folder, exist_ok=True)
    _openssl("genrsa", "-out", "ca.key", "2048", cwd=folder)
    _openssl("genrsa", "-out", "leaf.key", "2048", cwd=folder)
    authority = ["-addext", "basicConstraints=critical,CA:true", "-addext", "keyUsage=critical,keyCertSign,cRLSign"]
    _openssl("req", "-x509", "-new", "-key", "ca.key", "-subj", "/CN=Pellix Test Root", "-days", "3650",
             "-sha256", *authority, "-out", "root.pem", cwd=folder)
    issuer = "root.pem"
    chain = ["root.pem"]
    for n in range(intermediates):
        name = "ca%03d.pem" % n
        _openssl("req", "-x509", "-new", "-key", "ca.key", "-subj", "/CN=Pellix Test Authority %d" % n,
                 "-CA", issuer, "-CAkey", "ca.key", "-set_serial", str(1000 + n), "-days", "3650", "-sha256",
                 *authority, "-out", name, cwd=folder)
        issuer = name
        chain.insert(0, issuer)
    _openssl("req", "-x509", "-new", "-key", "leaf.key", "-subj", "/CN=Pellix Test Publisher", "-CA", issuer,
             "-CAkey", "ca.key", "-set_serial", "7", "-days", "3650", "-sha256", "-addext",
             "basicConstraints=CA:false", "-addext", "keyUsage=critical,digitalSignature", "-addext",
             "extendedKeyUsage=codeSigning", "-out", "leaf.pem", cwd=folder)
    with open(certs + ".part", "wb") as out:
        for name in ["leaf.pem"] + chain:
            with open(os.path.join(folder, name), "rb") as f:
                out.write(f.read())
    os.replace(certs + ".part", certs)
    return Chain(folder, root, certs, key)


def sign(chain, path, out):
    """Signs path into out (SHA-256, no time stamp)."""
    subprocess.run(["osslsigncode", "sign", "-certs", chain.certs, "-key", chain.key, "-h", "sha256", "-n",
                    "Pellix test installer", "-in", path, "-out", out], check=True, capture_output=True, timeout=300)
    return out


def verify(chain, path):
    """osslsigncode verify against the chain's root; the finished process."""
    return subprocess.run(["osslsigncode", "verify", "-CAfile", chain.root, "-in", path], capture_output=True,
                          timeout=300)


def certificate_table(path):
    """(file offset, size) of a PE file's certificate table, from the security
    entry of its data directories (PE format documentation); (0, 0) without."""
    import struct
    with open(path, "rb") as f:
        head = f.read(4096)
    pe, = struct.unpack_from("<I", head, 0x3C)
    optional = pe + 24
    magic, = struct.unpack_from("<H", head, optional)
    directories = optional + (96 if magic == 0x10B else 112)
    return struct.unpack_from("<II", head, directories + 4 * 8)
