#!/bin/sh
# Regenerates the test certificates of the test NAS. The outputs are committed;
# run this only when the host names change or the certificates near expiry.
#   ca.pem / ca.key            test certificate authority (trust this in tests)
#   server.pem / server.key    server certificate signed by the test CA
#   selfsigned.pem / .key      self-signed certificate for untrusted-certificate tests
#   impostor.pem / .key        another self-signed certificate for the same names
set -eu
cd "$(dirname "$0")"
DAYS=7300

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$DAYS" \
  -keyout ca.key -out ca.pem -subj "/CN=Quillhaven Test NAS CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -addext "subjectKeyIdentifier=hash"

cat > server.ext <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=@alt
[alt]
DNS.1=localhost
DNS.2=global.quickconnect.to
DNS.3=*.quickconnect.to
DNS.4=*.relay.quickconnect.to
DNS.5=*.de1.quickconnect.to
DNS.6=*.us1.quickconnect.to
DNS.7=nas.test
IP.1=127.0.0.1
IP.2=::1
EXT

openssl req -newkey rsa:2048 -nodes -sha256 -keyout server.key -out server.csr \
  -subj "/CN=localhost"
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
  -sha256 -days "$DAYS" -extfile server.ext -out server.pem
rm -f server.csr server.ext ca.srl

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$DAYS" \
  -keyout selfsigned.key -out selfsigned.pem -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"

# A second self-signed certificate for the same names: another machine answering
# at the trusted NAS's address.
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$DAYS" \
  -keyout impostor.key -out impostor.pem -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"
