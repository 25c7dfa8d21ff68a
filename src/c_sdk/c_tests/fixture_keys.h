/* Two RSA-1024 private keys as standard base64 PKCS#8 texts (openssl genpkey, then
 * openssl pkcs8 -topk8 -nocrypt -outform DER), for the C programs that pass pre-generated
 * keys. Tests only. */
#ifndef VOXIL_C_SDK_C_TESTS_FIXTURE_KEYS_H_
#define VOXIL_C_SDK_C_TESTS_FIXTURE_KEYS_H_

/* The adjacent literals are joined into a single base64 text with no line breaks. */
#define FIXTURE_KEY_1                                                                      \
  "MIICgXUCLEQPFcapdiwA5d2VCOPHUXQGLf2aahMuHoTLTrVJTJH3wUQuUQl3NS47B4Rc7g9aTlFX7gq+SfPud3" \
  "02zIoeYlAuN4KR9wvv1kopJjlJV8JAOI/WilZ2NG5uf8msu2BLznEGgzsoVQrKxPnM6ZJcWF+iwHeABSgQw4Fy" \
  "gCdMXvjTNXwRL3KZ78is08wfT6qFQWNK5VS9T5iEa/aIqEXnAgMBAAECgYBVXaJuFDNhV5O01ux8rVS7JqjPVL" \
  "cgkvUAkkPzO/xwpTfIdoNQ+hm0KH+4RyGpgThU/aZLvbP/AgdJPwVmxW2euQBEnT4CnQWwzwhoeoEWgVg2FFFP" \
  "4Ak/yoebAT8ZaVtZ4DeLoMstsFrlHjpcpfWbh52xAeDff6hMSOz/3Nw4AQJBAOWkBE2vt04vY3j6XzbkvoAmXI" \
  "FYmJLNa/4vtaNbk3F6He+rVelVDp5RNApCC7ezq/OVAiS6+4llviT0v/SLmt8CQQDFRFrdFI16ukU1WCVx7NoP" \
  "HuhXPZofSA9Yehl4Y5WZsH0gjGKXFd5RkwGEQfzGS6iRNcRkNPX1qgPzNl1deL35AkBcjeSmIwIwYu0mn1Ks3z" \
  "jgkZWLFFg6Is0536THuGsOu3dBV78CkiOYL4ZX9BKg8auGOzJn92zWDcm7P2H2gCXlAkBwz+mCuyk5wWKo4hLv" \
  "9vqxYQSQN6t3LjeQaqs8PP8l2FeGkKIlMx1j20UnxLDxGf15pZz9jYgHiMYfhbyZIt7JAkA2kNygJVkAjAFBD6" \
  "MeUmluEKzzBz5EVMCPZ3DGtrw9YIERurjrV4CKHNTo4mBi23uiBLOgT6NRfTAVATaM51Q/"

/* In REFUSED_KEY_PAIRS this key serves as the well-formed signing key, so each failure in those
   cases comes from its partner or from the pairing. */
#define FIXTURE_KEY_2                                                                      \
  "MIICzPXXZZJODgacjheT0f3PVEALPPXJQpYrthUeBrFPSeEFWPzHR4ZA+Ys+l3DEBHM5Myoxd563og65v6nbdh" \
  "S23myzWuUHnUxgZbHAbIuoZeKsbuCVRGzhanF8LaDUeUtprjFcBZ4xQP/a5HkW7AEUIdvUhLVMxFWZqEW2QdTR" \
  "rHqvB5oJ+W4PvGdbTWvM7c6py5q/dCZt1pJfdbPyzpOSRWLbAgMBAAECgYEAo2WqaI1jM2uXTch9fcebLXtgQC" \
  "FcVWMS+iNF2uFhZBveL4FEWiFDOC3gnUkAZYfBT/cat0l2v68bkLFFfE0Ux+b6HOx4zjQPE+LLapPEYahZYWC3" \
  "eepU110HTqP+WuNBnny31iwi0h79psuwUzTJ+0iNVzaic6V9g7w0pbqR5zECQQDu/Ult258R38U3zSGC6PqMG6" \
  "38OUcCU4gzkFlrQ9EVYJJtnHbvSbsAH94Atn4PS8IzebY/yYBPIsXjNy+CUmtHAkEA5t12yVKWzvKBOXx5aRnb" \
  "AOaH9UphoKSAFbUJ8uCoBozQ3DBaBW8l0Zx28fzE6DYgJshjsNHRJ5in1fHgfEYtzQJBAMhOUIocRkHD7NdtPc" \
  "YsITrnRDcfhq2jd4fIV7n4uDiTnYbzWhgLEwnyq66rRhLp61YbkC38ZGdvfK6JJW+0RqcCQQDDO7n+msdKDy5U" \
  "7PzHcsQPyORk/Rf+f96JfOYC7RVrJJ5j9sfKHKqAzq6QCdCDB3K9GW2k1Grp72DPvpK2xappAkEAkC+WN6DP0Q" \
  "360XA7p0OGgQklC4b6gIHRARZmFB2ND1OqbGKemKBmIe2c/bUfzSgs9KylIHArO2SPsR6c4jhOgQ=="

/* Key pairs that the entry points taking pre-generated keys refuse before anything else is
 * read or sent, with the error each gives: RefusedKeyPair cases[] = REFUSED_KEY_PAIRS; */
typedef struct {
  /* A NULL key here means that key is not passed at all. */
  const char* encryptionKey;
  const char* signingKey;
  /* This is the exact error text expected, compared in full. */
  const char* want;
} RefusedKeyPair;

/* This error is given when exactly one key is NULL. The {"", NULL} case shows that an empty text
   counts as passed, and the pair check comes before any decoding. */
#define INVALID_PAIR "invalid pregenerated keys : one passed non-nil, one nil"
/* This error is given for a key that is passed but is not PKCS#8, in either position. That covers
   an empty text and "AAAA", which gets past base64 decoding since it does not produce the base64
   error. */
#define INVALID_KEY "PrivateKeyDecode: invalid PKCS#8"
/* In the last case the offset 3 is the fourth character of "not base64!!", the space after "not",
   which is the first byte that is not base64. */
#define REFUSED_KEY_PAIRS                                                                     \
  {                                                                                           \
    {NULL, FIXTURE_KEY_2, INVALID_PAIR}, {FIXTURE_KEY_1, NULL, INVALID_PAIR},                 \
        {"", NULL, INVALID_PAIR}, {NULL, "", INVALID_PAIR}, {"", FIXTURE_KEY_2, INVALID_KEY}, \
        {FIXTURE_KEY_1, "", INVALID_KEY}, {FIXTURE_KEY_1, "AAAA", INVALID_KEY},               \
        {"not base64!!", FIXTURE_KEY_2, "illegal base64 data at input byte 3"},               \
  }

#endif /* VOXIL_C_SDK_C_TESTS_FIXTURE_KEYS_H_ */
