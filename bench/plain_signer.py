"""The signer written in plain Python, as the peer that the benchmark measures the module
against.

Each method takes the same steps as the module's, in the same order and with the same
arguments: every attribute lookup, every call of a text method, every `format` and every read
of a module global happens here too, so that a comparison of the two measures how the steps
are run and not which steps are run. tests/test_bench_peer.py checks that the two make the
same calls. The module globals (`hmac`, `hashlib`, `base64`, `urllib`) are read as Python reads
globals, at each use.
"""

import base64
import hashlib
import hmac
import urllib.parse


class PlainSigner:
    def __init__(self, secret):
        self.secret = secret

    def calculate_signature(self, method, uri, headers, params, body_str):
        accept = "application/json;responseformat=1"
        nonce = headers.get("X-API-SIGNATURE-NONCE", "")
        version = headers.get("X-API-SIGNATURE-VERSION", "")
        timestamp = headers.get("X-TIMESTAMP", "")

        header_dict = {"X-API-SIGNATURE-NONCE": nonce, "X-API-SIGNATURE-VERSION": version}
        headers_str = ""
        # The module calls the built-in sorted with a keys view of this dictionary; it fetches
        # no keys attribute that anyone could see, and neither does a plain dictionary here.
        for key in sorted(header_dict.keys()):
            # Every piece goes through format, text included, as in the module; the line is
            # joined in one pass and then appended.
            headers_str += "".join(
                (format(key.lower(), ""), ":", format(header_dict[key], ""), "\n"))

        request_parameters = self.build_canonicalized_parameters(params)
        content_md5 = self.calculate_content_md5(body_str)

        string_to_sign = "".join((
            accept, "\n", headers_str, "\n",
            format(request_parameters, ""), "\n",
            format(content_md5, ""), "\n",
            format(timestamp, ""), "\n",
            format(method.upper(), ""), "\n",
            format(uri, ""),
        ))

        # Python evaluates these in the module's order: hmac.new, then the key, then the
        # message, then hashlib.sha1, then the call.
        hmac_obj = hmac.new(self.secret.encode("utf-8"), string_to_sign.encode("utf-8"),
                            hashlib.sha1)
        # base64.b64encode is fetched before digest is called, as in the module.
        return base64.b64encode(hmac_obj.digest()).decode("utf-8")

    def build_canonicalized_parameters(self, params):
        if not params:
            return ""
        sorted_keys = sorted(params.keys())
        parts = []
        for key in sorted_keys:
            value = params[key]
            # The module tests against the list type directly; here isinstance and list are
            # two reads of built-ins that nobody can observe.
            if isinstance(value, list):
                value = value[0] if value else ""
            # urllib, parse and quote are fetched before str(value), as in the module.
            encoded_val = urllib.parse.quote(str(value), safe="")
            encoded_val = encoded_val.replace("+", "%20").replace("*", "%2A").replace("%7E", "~")
            # The module formats both pieces before it concatenates them; Python adds "=" to
            # the name in between. Only a __format__ that returns a text subclass with an
            # __add__ of its own could tell the two apart.
            parts.append(format(key, "") + "=" + format(encoded_val, ""))
        return "&".join(parts)

    def calculate_content_md5(self, body_str):
        if not body_str or body_str.strip() == "":
            return ""
        md5_obj = hashlib.md5()
        # update is fetched before the body is encoded, as in the module.
        md5_obj.update(body_str.encode("utf-8"))
        return base64.b64encode(md5_obj.digest()).decode("utf-8")
