"""A server that wants Basic256Sha256 with signing and encryption, and a user name and password:
certificates made here, credentials from the environment or a file, and never shown."""

import datetime
import os
import subprocess
import sys

import pytest
from run_support import PERIOD, read_log, write_config
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

from ovik.run.credentials import read_credentials
from ovik.run.opcua import Security
from ovik.run.simulated_plant import APPLICATION_URI, SimulatedPlant

SECRET = "pa55-never-shown"


def make_certificate(folder, name, uri):
    """A self-signed certificate as OPC UA applications want it: the application URI in the
    subject alternative name, usable for signing, encryption and both ends of a connection."""
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    now = datetime.datetime.now(datetime.UTC)
    certificate = (
        x509.CertificateBuilder().subject_name(subject).issuer_name(subject).public_key(key.public_key())
        .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=30))
        .add_extension(x509.SubjectAlternativeName([x509.UniformResourceIdentifier(uri), x509.DNSName("localhost")]),
                       critical=False)
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=True, key_encipherment=True,
                                     data_encipherment=True, key_agreement=False, key_cert_sign=False,
                                     crl_sign=False, encipher_only=False, decipher_only=False), critical=True)
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH, ExtendedKeyUsageOID.CLIENT_AUTH]),
                       critical=False)
        .sign(key, hashes.SHA256())
    )
    (folder / f"{name}.pem").write_bytes(certificate.public_bytes(serialization.Encoding.PEM))
    (folder / f"{name}-key.pem").write_bytes(key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL, serialization.NoEncryption()))
    return folder / f"{name}.pem", folder / f"{name}-key.pem"


@pytest.fixture(scope="module")
def secured(tmp_path_factory):
    folder = tmp_path_factory.mktemp("certificates")
    server = make_certificate(folder, "server", APPLICATION_URI)
    client = make_certificate(folder, "client", "urn:ovik:runner")
    with SimulatedPlant(PERIOD, users={"operator": SECRET}, certificate=server) as plant:
        yield plant, server[0], client


def secured_command(plant, server_certificate, client, tmp_path, *extra):
    write_config(tmp_path / "tuned.yaml")
    return [sys.executable, "-m", "ovik", "run", "--endpoint", plant.endpoint, "--pv", plant.node("PV"),
            "--mv", plant.node("MV"), "--setpoint", "1", "--controller", "PFDLController", "--config",
            str(tmp_path / "tuned.yaml"), "--period", str(PERIOD), "--log", str(tmp_path / "run.csv"),
            "--duration", "1", "--security", "Basic256Sha256,SignAndEncrypt", "--certificate", str(client[0]),
            "--private-key", str(client[1]), "--server-certificate", str(server_certificate), *extra]


def test_a_secured_server_with_a_login_from_the_environment(secured, tmp_path):
    plant, server_certificate, client = secured
    result = subprocess.run(secured_command(plant, server_certificate, client, tmp_path), capture_output=True,
                            text=True, timeout=60, env={**os.environ, "OVIK_USERNAME": "operator",
                                                        "OVIK_PASSWORD": SECRET})
    assert result.returncode == 0, result.stderr
    rows = read_log(tmp_path / "run.csv")
    assert len(rows) >= 10 and not any(row["lost"] for row in rows)
    assert SECRET not in result.stdout + result.stderr + (tmp_path / "run.csv").read_text(encoding="utf-8")


def test_a_refused_login_from_a_file_is_reported_without_the_password(secured, tmp_path):
    plant, server_certificate, client = secured
    (tmp_path / "login").write_text(f"username=operator\npassword=wrong-{SECRET}\n", encoding="utf-8")
    result = subprocess.run(secured_command(plant, server_certificate, client, tmp_path, "--credentials",
                                            str(tmp_path / "login")), capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    assert result.stderr.startswith("python -m ovik run: endpoint: cannot connect (")
    assert SECRET not in result.stdout + result.stderr and not (tmp_path / "run.csv").exists()


def test_a_malformed_credentials_file_is_named_without_its_text(tmp_path):
    (tmp_path / "login").write_text(f"operator:{SECRET}\n", encoding="utf-8")
    with pytest.raises(ValueError) as error:
        read_credentials(tmp_path / "login")
    assert str(error.value) == (f"credentials: {tmp_path / 'login'} line 1 is not a single username=... or "
                                "password=... line")


@pytest.mark.parametrize(("change", "message"), [
    (dict(policy="Nope"), "security: unknown policy 'Nope' (e.g. Basic256Sha256, Aes128Sha256RsaOaep)"),
    (dict(mode="Encrypt"), "security: mode must be Sign or SignAndEncrypt, got 'Encrypt'"),
    (dict(certificate="missing.pem"), "certificate: cannot read missing.pem: No such file or directory"),
    (dict(private_key="missing-key.pem"), "private_key: cannot read missing-key.pem: No such file or directory"),
    (dict(server_certificate="missing.pem"), "server_certificate: cannot read missing.pem: No such file or directory"),
])
def test_bad_security_is_named_before_connecting(secured, change, message):
    _, server_certificate, client = secured
    settings = dict(policy="Basic256Sha256", mode="SignAndEncrypt", certificate=str(client[0]),
                    private_key=str(client[1]), server_certificate=str(server_certificate))
    with pytest.raises(ValueError) as raised:
        Security(**(settings | change))
    assert str(raised.value) == message
