"""Signs one sample request with tolvane.Tolvane and prints the pieces of its signature."""

import tolvane

SECRET = "demo_secret_0123456789_abcdefghi"
HEADERS = {
    "X-API-SIGNATURE-NONCE": "0123456789abcdef0123456789abcdef",
    "X-API-SIGNATURE-VERSION": "1.0",
    "X-TIMESTAMP": "1700000000000",
}
PARAMS = {"taskId": 42, "tags": ["fast", "slow"], "note": "a b/c"}
BODY = '{"userId": 7, "taskId": 42, "trainState": 1}'


def main():
    signer = tolvane.Tolvane(SECRET)
    print("canonical parameters:", signer.build_canonicalized_parameters(PARAMS))
    print("Content-MD5:         ", signer.calculate_content_md5(BODY))
    signature = signer.calculate_signature(
        method="post", uri="/api/train/callback/lefttime", headers=HEADERS, params=PARAMS, body_str=BODY
    )
    print("signature:           ", signature)


if __name__ == "__main__":
    main()
