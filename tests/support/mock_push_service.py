#!/usr/bin/python3
"""A push service for tests, on loopback, written against Debian's python3-cryptography so that
it checks the server's Web Push messages with an implementation independent of the server's.

It prints its port on the first line of standard output, then serves:

  POST /subscriptions {"status": 201}   a new subscription whose pushes are answered with that
                                        status ("hang": never answered); returns {"endpoint",
                                        "p256dh", "auth"} as a browser would register them. With
                                        "host" given, the endpoint names that host instead of
                                        127.0.0.1.
  POST /push/<id>                       a push: decrypted (aes128gcm) with the subscription's
                                        private key, its VAPID token verified, then recorded
  GET /received                         every push so far, as a JSON list of records:
                                        {"id", "ttl", "content_encoding", "payload" (the
                                        decrypted text) or "error", "vapid_key", "claims",
                                        "signature_valid"}

With --tls it also makes a self-signed certificate for 127.0.0.1 and localhost, writes it to
cert.pem in its working directory, and takes pushes over TLS on a second port, printed on the
second line; endpoints then are https URLs on that port. The first port stays plain HTTP for the
test's own requests.
"""

import base64
import datetime
import ipaddress
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.x509.oid import NameOID

lock = threading.Lock()
subscriptions = {}  # id -> {"key": private key, "auth": bytes, "status": int | "hang"}
received = []


def b64decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def b64encode(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def point(public_key):
    return public_key.public_bytes(serialization.Encoding.X962,
                                   serialization.PublicFormat.UncompressedPoint)


def hkdf(salt, ikm, info, length):
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=salt, info=info).derive(ikm)


def decrypt(body, private_key, auth):
    """The receiving side of the aes128gcm content coding, one record."""
    salt, record_size, id_length = body[:16], int.from_bytes(body[16:20], "big"), body[20]
    sender_point = body[21:21 + id_length]
    ciphertext = body[21 + id_length:]
    if len(ciphertext) > record_size:
        raise ValueError("record larger than the record size")
    sender = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), sender_point)
    shared = private_key.exchange(ec.ECDH(), sender)
    ikm = hkdf(auth, shared, b"WebPush: info\0" + point(private_key.public_key()) + sender_point, 32)
    key = hkdf(salt, ikm, b"Content-Encoding: aes128gcm\0", 16)
    nonce = hkdf(salt, ikm, b"Content-Encoding: nonce\0", 12)
    plaintext = AESGCM(key).decrypt(nonce, ciphertext, None).rstrip(b"\0")
    if not plaintext.endswith(b"\x02"):
        raise ValueError("last record without its delimiter")
    return plaintext[:-1].decode()


def check_vapid(authorization):
    """Splits "vapid t=<jwt>, k=<key>" and verifies the token's ES256 signature with the key."""
    scheme, _, params = authorization.partition(" ")
    if scheme != "vapid":
        return {"vapid_error": "scheme " + scheme}
    fields = dict(part.strip().split("=", 1) for part in params.split(","))
    header, claims, signature = fields["t"].split(".")
    public_key = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), b64decode(fields["k"]))
    raw = b64decode(signature)
    der = encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
    try:
        public_key.verify(der, (header + "." + claims).encode(), ec.ECDSA(hashes.SHA256()))
        valid = len(raw) == 64
    except InvalidSignature:
        valid = False
    return {"vapid_key": fields["k"], "jwt_header": json.loads(b64decode(header)),
            "claims": json.loads(b64decode(claims)), "signature_valid": valid}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b""):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path != "/received":
            return self.answer(404)
        with lock:
            self.answer(200, json.dumps(received).encode())

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/subscriptions":
            return self.subscribe(json.loads(body or b"{}"))
        if not self.path.startswith("/push/"):
            return self.answer(404)
        ident = self.path[len("/push/"):]
        with lock:
            subscription = subscriptions.get(ident)
        if subscription is None:
            return self.answer(404)
        record = {"id": ident, "ttl": self.headers.get("TTL"),
                  "content_encoding": self.headers.get("Content-Encoding")}
        try:
            record["payload"] = decrypt(body, subscription["key"], subscription["auth"])
        except Exception as error:  # recorded for the test to report
            record["error"] = repr(error)
        try:
            record.update(check_vapid(self.headers.get("Authorization", "")))
        except Exception as error:
            record["vapid_error"] = repr(error)
        with lock:
            received.append(record)
        if subscription["status"] == "hang":
            time.sleep(60)
            return
        self.answer(subscription["status"])

    def subscribe(self, request):
        key = ec.generate_private_key(ec.SECP256R1())
        auth = os.urandom(16)
        with lock:
            ident = str(len(subscriptions) + 1)
            subscriptions[ident] = {"key": key, "auth": auth, "status": request.get("status", 201)}
        host = request.get("host", "127.0.0.1")
        endpoint = "%s://%s:%d/push/%s" % (push_scheme, host, push_port, ident)
        self.answer(201, json.dumps({
            "endpoint": endpoint,
            "p256dh": b64encode(point(key.public_key())),
            "auth": b64encode(auth),
        }).encode())


def self_signed_certificate(cert_path, key_path):
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "mock push service")])
    now = datetime.datetime.now(datetime.timezone.utc)
    certificate = (
        x509.CertificateBuilder().subject_name(name).issuer_name(name)
        .public_key(key.public_key()).serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(minutes=5))
        .not_valid_after(now + datetime.timedelta(days=1))
        .add_extension(x509.SubjectAlternativeName([
            x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
            critical=False)
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
        .sign(key, hashes.SHA256()))
    with open(cert_path, "wb") as out:
        out.write(certificate.public_bytes(serialization.Encoding.PEM))
    with open(key_path, "wb") as out:
        out.write(key.private_bytes(serialization.Encoding.PEM,
                                    serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()))


# Where pushes arrive: the plain port, or the TLS one with --tls.
push_scheme = "http"
push_port = 0


def main():
    global push_scheme, push_port
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    push_port = server.server_address[1]
    print(server.server_address[1], flush=True)
    if "--tls" in sys.argv[1:]:
        self_signed_certificate("cert.pem", "key.pem")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain("cert.pem", "key.pem")
        secure = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        secure.daemon_threads = True
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        push_scheme, push_port = "https", secure.server_address[1]
        threading.Thread(target=secure.serve_forever, daemon=True).start()
        print(push_port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
