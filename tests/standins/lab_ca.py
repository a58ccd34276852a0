#!/usr/bin/python3
"""Makes the lab's test CA and its certificates with the openssl command.

    ca.crt / ca.key          the test CA (the trust root given to the tool)
    server.crt / server.key  localhost, mail.localhost, 127.0.0.1 and ::1
    other.crt / other.key    valid only for other.example (the wrong-name
                             certificate, for HTTPS and SMTP alike)
    expired.crt / expired.key  the server names, but expired in 2020
make_stranger_ca(DIR) makes stranger.crt alone: a CA of another name that
signed nothing the lab serves (trusting only it leaves every lab
certificate without a trusted issuer).

Run alone: lab_ca.py DIR
"""

import os
import subprocess
import sys

SERVER_NAMES = ["DNS:localhost", "DNS:mail.localhost", "IP:127.0.0.1", "IP:::1"]


def _run(args, cwd):
    r = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed: {r.stderr.decode(errors='replace')}")


def _key_and_csr(d, name, cn):
    _run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
          "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={cn}"], d)


def _ext_file(d, name, sans):
    path = os.path.join(d, f"{name}.ext")
    with open(path, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n")
        f.write("keyUsage=critical,digitalSignature,keyEncipherment\n")
        f.write("extendedKeyUsage=serverAuth\n")
        f.write("subjectAltName=" + ",".join(sans) + "\n")
    return path


def _ca_config(d):
    """The configuration of `openssl ca` (which alone can date a certificate
    in the past) over the CA in d; returns its path."""
    os.makedirs(os.path.join(d, "ca-db"), exist_ok=True)
    open(os.path.join(d, "ca-db", "index.txt"), "w").close()
    with open(os.path.join(d, "ca-db", "serial"), "w") as f:
        f.write("1000\n")
    cnf = os.path.join(d, "ca.cnf")
    with open(cnf, "w") as f:
        f.write(f"""[ ca ]
default_ca = lab
[ lab ]
database = {d}/ca-db/index.txt
new_certs_dir = {d}/ca-db
serial = {d}/ca-db/serial
default_md = sha256
policy = anything
unique_subject = no
[ anything ]
commonName = supplied
""")
    return cnf


def make_ca(d):
    """Creates every certificate in directory d (made if missing); returns a
    dict of name -> (crt path, key path)."""
    os.makedirs(d, exist_ok=True)
    _run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
          "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days", "3650",
          "-subj", "/CN=Korvanix Lab Test CA",
          "-addext", "basicConstraints=critical,CA:TRUE",
          "-addext", "keyUsage=critical,keyCertSign,cRLSign"], d)
    out = {"ca": (os.path.join(d, "ca.crt"), os.path.join(d, "ca.key"))}
    serial = 100
    for name, cn, sans in [("server", "localhost", SERVER_NAMES),
                           ("other", "other.example", ["DNS:other.example"])]:
        _key_and_csr(d, name, cn)
        ext = _ext_file(d, name, sans)
        serial += 1
        _run(["openssl", "x509", "-req", "-in", f"{name}.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
              "-set_serial", str(serial), "-days", "825", "-sha256", "-extfile", ext,
              "-out", f"{name}.crt"], d)
        out[name] = (os.path.join(d, f"{name}.crt"), os.path.join(d, f"{name}.key"))
    # The expired certificate needs a start and end date in the past, which
    # only the "ca" subcommand can set.
    _key_and_csr(d, "expired", "localhost")
    ext = _ext_file(d, "expired", SERVER_NAMES)
    cnf = _ca_config(d)
    _run(["openssl", "ca", "-batch", "-config", cnf, "-cert", "ca.crt", "-keyfile", "ca.key",
          "-in", "expired.csr", "-out", "expired.crt", "-notext",
          "-startdate", "20200101000000Z", "-enddate", "20200201000000Z",
          "-extfile", ext], d)
    out["expired"] = (os.path.join(d, "expired.crt"), os.path.join(d, "expired.key"))
    return out


def issue(d, name, sans, expired=False):
    """DIR/NAME.crt and .key for the names `sans` ("DNS:host", "IP:addr"),
    signed by DIR's CA; valid now, or only in January 2020 when `expired`.
    Returns (crt path, key path)."""
    cn = sans[0].split(":", 1)[1]
    _key_and_csr(d, name, cn)
    ext = _ext_file(d, name, sans)
    if expired:
        _run(["openssl", "ca", "-batch", "-config", _ca_config(d), "-cert", "ca.crt",
              "-keyfile", "ca.key", "-in", f"{name}.csr", "-out", f"{name}.crt", "-notext",
              "-startdate", "20200101000000Z", "-enddate", "20200201000000Z", "-extfile", ext], d)
    else:
        serial = str(int.from_bytes(os.urandom(8), "big"))
        _run(["openssl", "x509", "-req", "-in", f"{name}.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
              "-set_serial", serial, "-days", "825", "-sha256", "-extfile", ext, "-out", f"{name}.crt"], d)
    return os.path.join(d, f"{name}.crt"), os.path.join(d, f"{name}.key")


def self_signed(d, name, sans):
    """DIR/NAME.crt and .key: a certificate for `sans` that signs itself."""
    os.makedirs(d, exist_ok=True)
    cn = sans[0].split(":", 1)[1]
    _run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
          "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.crt", "-days", "825", "-subj", f"/CN={cn}",
          "-addext", "subjectAltName=" + ",".join(sans)], d)
    return os.path.join(d, f"{name}.crt"), os.path.join(d, f"{name}.key")


def make_stranger_ca(d):
    """DIR/stranger.crt: a CA that signed none of the lab's certificates;
    returns its path."""
    os.makedirs(d, exist_ok=True)
    _run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
          "-nodes", "-keyout", "stranger.key", "-out", "stranger.crt", "-days", "3650",
          "-subj", "/CN=Korvanix Stranger CA",
          "-addext", "basicConstraints=critical,CA:TRUE",
          "-addext", "keyUsage=critical,keyCertSign,cRLSign"], d)
    return os.path.join(d, "stranger.crt")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: lab_ca.py DIR", file=sys.stderr)
        sys.exit(2)
    for k, (c, key) in make_ca(sys.argv[1]).items():
        print(k, c, key)
