"""What the peer tests share: the checks' tally, terravox's own answers, and
the addresses at and around a network's edges."""
import ipaddress
import json
import socket
import subprocess

failures = 0


def check(label, ok, detail=""):
    global failures
    print(("ok   " if ok else "FAIL ") + label + ("" if ok else f": {detail}"))
    failures += 0 if ok else 1


def our_answers(bin_dir, data, addresses):
    """Each address's (two-letter code, name) as terravox-lookup answers it; None for no country."""
    run = subprocess.run([f"{bin_dir}/terravox-lookup", "--data", data, "--no-cache", "--max-age", "0",
                          "--format", "json"], input="".join(f"{a}\n" for a in addresses),
                         capture_output=True, text=True)
    answers = [json.loads(line) for line in run.stdout.splitlines()]
    return {a["input"]: (a["range"]["code2"], a["range"]["name"]) if a["status"] == "country" else None
            for a in answers}


def our_codes(bin_dir, data, addresses):
    """Each address's two-letter code as terravox-lookup answers it; None for no country."""
    return {a: answer[0] if answer else None for a, answer in our_answers(bin_dir, data, addresses).items()}


def edges(network):
    """The first and last address of a network, and the ones just outside it."""
    first, last = int(network.network_address), int(network.broadcast_address)
    top = (1 << network.max_prefixlen) - 1
    make = ipaddress.ip_address if network.version == 6 else ipaddress.IPv4Address
    return [str(make(a)) for a in (first - 1, first, last, last + 1) if 0 <= a <= top]


def differences(expected, ours):
    """The addresses whose answers differ, described."""
    return [f"{a}: peer {expected[a]}, ours {ours.get(a)}" for a in expected if ours.get(a) != expected[a]]


def free_port():
    """A loopback port nothing listens on now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]
