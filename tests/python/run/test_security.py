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

from ovik.__main__ import main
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


@pytest.fixture(scope="module")
def plain_login():
    """A server without security that asks for a user name and password."""
    with SimulatedPlant(PERIOD, users={"operator": SECRET}) as plant:
        yield plant


def secured_command(plant, server_certificate, client, tmp_path, *extra, mode="SignAndEncrypt"):
    """The command line of a run with security ``mode`` (``None``: no security), checking the
    server's certificate when ``server_certificate`` is given. Quiet, so that what it writes to
    stderr is its warnings alone: they are said whatever --quiet asks."""
    write_config(tmp_path / "tuned.yaml")
    security = [] if mode is None else [
        "--security", f"Basic256Sha256,{mode}", "--certificate", str(client[0]), "--private-key", str(client[1]),
        *(["--server-certificate", str(server_certificate)] if server_certificate is not None else [])]
    return [sys.executable, "-m", "ovik", "run", "--endpoint", plant.endpoint, "--pv", plant.node("PV"),
            "--mv", plant.node("MV"), "--setpoint", "1", "--controller", "PFDLController", "--config",
            str(tmp_path / "tuned.yaml"), "--period", str(PERIOD), "--log", str(tmp_path / "run.csv"),
            "--duration", "1", "--quiet", *security, *extra]


def write_login(tmp_path, password=SECRET, mode=0o600):
    (tmp_path / "login").write_text(f"username=operator\npassword={password}\n", encoding="utf-8")
    (tmp_path / "login").chmod(mode)
    return tmp_path / "login"


PLAINTEXT = ("the password may cross the network in clear text without --security POLICY,SignAndEncrypt; "
             "--allow-plaintext-password sends it anyway")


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
    login = write_login(tmp_path, password=f"wrong-{SECRET}")
    result = subprocess.run(secured_command(plant, server_certificate, client, tmp_path, "--credentials", str(login)),
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    assert result.stderr.startswith("python -m ovik run: endpoint: cannot connect (")
    assert SECRET not in result.stdout + result.stderr and not (tmp_path / "run.csv").exists()


@pytest.mark.parametrize(("mode", "from_file", "source"), [
    (None, True, "--credentials"), (None, False, "$OVIK_PASSWORD"), ("Sign", True, "--credentials"),
], ids=["no-security-file", "no-security-environment", "signed-only"])
def test_a_password_the_connection_may_not_encrypt_is_refused(secured, tmp_path, capsys, monkeypatch, mode,
                                                               from_file, source):
    plant, server_certificate, client = secured
    monkeypatch.setenv("OVIK_USERNAME", "operator")
    monkeypatch.setenv("OVIK_PASSWORD", SECRET)
    extra = ["--credentials", str(write_login(tmp_path))] if from_file else []
    assert main(secured_command(plant, server_certificate, client, tmp_path, *extra, mode=mode)[3:]) == 2
    assert capsys.readouterr().err == f"python -m ovik run: error: {source}: {PLAINTEXT}\n"
    assert not (tmp_path / "run.csv").exists()


def test_a_password_in_clear_text_when_allowed(plain_login, tmp_path, capsys):
    command = secured_command(plain_login, None, None, tmp_path, "--credentials", str(write_login(tmp_path)),
                              "--allow-plaintext-password", "--duration", "0.3", mode=None)
    assert main(command[3:]) == 0
    out, err = capsys.readouterr()
    assert err == "" and SECRET not in out
    assert not any(row["lost"] for row in read_log(tmp_path / "run.csv"))


def test_without_the_server_s_certificate_any_is_accepted_and_said(secured, tmp_path, capsys, monkeypatch):
    plant, _, client = secured
    monkeypatch.setenv("OVIK_USERNAME", "operator")
    monkeypatch.setenv("OVIK_PASSWORD", SECRET)
    assert main(secured_command(plant, None, client, tmp_path, "--duration", "0.3")[3:]) == 0
    assert capsys.readouterr().err == ("python -m ovik run: warning: --security without --server-certificate: any "
                                       "certificate the server presents is accepted, so the server is not "
                                       "authenticated\n")


@pytest.mark.parametrize("mode", [0o644, 0o640, 0o604], ids=oct)
def test_a_credentials_file_others_may_read_is_warned_of(secured, tmp_path, capsys, mode):
    plant, server_certificate, client = secured
    login = write_login(tmp_path, mode=mode)
    command = secured_command(plant, server_certificate, client, tmp_path, "--credentials", str(login), "--duration",
                              "0.3")
    assert main(command[3:]) == 0
    assert capsys.readouterr().err == (f"python -m ovik run: warning: credentials: {login} can be read by other users "
                                       f"(mode {mode:04o}); chmod 600 {login}\n")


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
