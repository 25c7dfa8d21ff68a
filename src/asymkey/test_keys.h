// Keys and vectors made with the openssl command line and python3, for tests only.
#ifndef VOXIL_ASYMKEY_TEST_KEYS_H_
#define VOXIL_ASYMKEY_TEST_KEYS_H_

#include <string_view>

namespace voxil::asymkey::test_keys {

// All values are standard padded base64 unless said otherwise.

// RSA-1024 PKCS#8 (openssl genpkey + pkcs8 -topk8 -nocrypt).
inline constexpr std::string_view kKeyA =
    "MIICxCVMLUPICqsisoxG4s0STUXBQTJQIqRnqgElKmCWGcHABK0vj4WTm3pkD8HrhEesiaqndQtdSNKQcZM+"
    "iiVp8w1MNEP1XWbUShDAutZuOnUwn7EaEDSpzLReSstoMThCDXP5MtoruzAOG2s9BeMpk12EhbV/doFewQMw"
    "Ko3PVGbBIYoYnomZ57P/X5Xv+k7mB0jHcG41yvlah1Ac7x3IqNK1AgMBAAECgYAYvozdoXCOQkiiM7CMtagP"
    "YX3jT2ii747L0Ga4GEOkHajF/AxIlkkMCJIv8Rv9IG9vgvbKz0e+QiGsoc1fYBRRnwlRUvMoZLS51O69K7iR"
    "1K/lPEs5AR+SDxyIb773i8rVx0d/SG/lMHekM8yE9jjjQcERS843/80jr778x/ipnQJBANpZiEUqvB2n7Nuy"
    "KKAPpg+qH4zCmSe1MuR5HDDBeyJVJAQ9TNYzIxbd6rWi660l+bMT+2/rn2KgIgGV27iHu+sCQQDMxUsOOeWe"
    "pMbDr5fzM+Hht41XMA17YTJ1XV0ZQVs1TMhlWWtOha1vQJwNL+l5ZralvGUvCwCU3Oj9FZVbcSPfAkEAys6u"
    "S9BNuh3nWog4Q7NFQvd5Jnz5VHBxPNVg4chUXqdGNMnbPHly9iJZhyw0SzcinrrIqEPqXujtrRtMYjFw0QJB"
    "AIrvKfejDMrQ3hOTpjNa9l2hnoKTlfIqhoPfLvWdxHarfCRXwVjrljsvyTGhWnYGXNKiurxqaKCYKnTdGhOK"
    "9l0CQQCyqtsQRoW0OeR3rYHpv2vOF4n12M7LcnWVelsgOBX2CnxE7ehYoArrWPJqt0kxw63Prhlks4ACW3jA"
    "lJftMpj7";

// Its SubjectPublicKeyInfo (openssl pkey -pubout -outform DER).
inline constexpr std::string_view kKeyASPKI =
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCup5+BWHtKcC9TaYlJ7KqHo4FqGk01k5UBfoolafMNTDRD"
    "9V1m1EoQwLrWbjp1MJ+xGhA0qcy0XkrLaDE4Qg1z+TLaK7swDhtrPQXjKZNdhIW1f3aBXsEDMCqNz1RmwSGK"
    "GJ6Jmeez/1+V7/pO5gdIx3BuNcr5WodQHO8dyKjStQIDAQAB";

// openssl pkey -pubout -outform DER | openssl dgst -sha256 -binary | base64
inline constexpr std::string_view kKeyAHash = "dZld+e5RUAfy80+c0gmAJyrYDkaxRUoJWKIkQO2dFwY=";

// The same key as PKCS#1 RSAPrivateKey (openssl rsa -traditional).
inline constexpr std::string_view kKeyAPKCS1 =
    "MIICRxRQRUDWwCDwi8+JAOoDsH8KdRpS1OnTu4EaBk69y4EYvqkkzaTQFJQB2F7d1UlGbAvDbvy7TB+aYvL1"
    "qcy0XkrLaDE4Qg1z+TLaK7swDhtrPQXjKZNdhIW1f3aBXsEDMCqNz1RmwSGKGJ6Jmeez/1+V7/pO5gdIx3Bu"
    "Ncr5WodQHO8dyKjStQIDAQABAoGAGL6M3aFwjkJIojOwjLWoD2F9409oou+Oy9BmuBhDpB2oxfwMSJZJDAiS"
    "L/Eb/SBvb4L2ys9HvkIhrKHNX2AUUZ8JUVLzKGS0udTuvSu4kdSv5TxLOQEfkg8ciG++94vK1cdHf0hv5TB3"
    "pDPMhPY440HBEUvON//NI6++/Mf4qZ0CQQDaWYhFKrwdp+zbsiigD6YPqh+MwpkntTLkeRwwwXsiVSQEPUzW"
    "MyMW3eq1ouutJfmzE/tv659ioCIBldu4h7vrAkEAzMVLDjnlnqTGw6+X8zPh4beNVzANe2EydV1dGUFbNUzI"
    "ZVlrToWtb0CcDS/peWa2pbxlLwsAlNzo/RWVW3Ej3wJBAMrOrkvQTbod51qIOEOzRUL3eSZ8+VRwcTzVYOHI"
    "VF6nRjTJ2zx5cvYiWYcsNEs3Ip66yKhD6l7o7a0bTGIxcNECQQCK7yn3owzK0N4Tk6YzWvZdoZ6Ck5XyKoaD"
    "3y71ncR2q3wkV8FY65Y7L8kxoVp2BlzSorq8amigmCp03RoTivZdAkEAsqrbEEaFtDnkd62B6b9rzheJ9djO"
    "y3J1lXpbIDgV9gp8RO3oWKAK61jyardJMcOtz64ZZLOAAlt4wJSX7TKY+w==";

// Its BSON string value: int32 LE (UTF-8 length + 1), DER as ISO-8859-1 in UTF-8, 0x00.
inline constexpr std::string_view kKeyABSONValue =
    "qgMAADDCggJ4AgEAMA0GCSrChkjChsO3DQEBAQUABMKCAmIwwoICXgIBAALCgcKBAMKuwqfCn8KBWHtKcC9T"
    "acKJScOswqrCh8KjwoFqGk01wpPClQF+woolacOzDUw0Q8O1XWbDlEoQw4DCusOWbjp1MMKfwrEaEDTCqcOM"
    "wrReSsOLaDE4Qg1zw7kyw5orwrswDhtrPQXDoynCk13ChMKFwrV/dsKBXsOBAzAqwo3Dj1Rmw4EhwooYwp7C"
    "icKZw6fCs8O/X8KVw6/Duk7DpgdIw4dwbjXDisO5WsKHUBzDrx3DiMKow5LCtQIDAQABAsKBwoAYwr7CjMOd"
    "wqFwwo5CSMKiM8KwwozCtcKoD2F9w6NPaMKiw6/CjsOLw5BmwrgYQ8KkHcKow4XDvAxIwpZJDAjCki/DsRvD"
    "vSBvb8KCw7bDisOPR8K+QiHCrMKhw41fYBRRwp8JUVLDsyhkwrTCucOUw67CvSvCuMKRw5TCr8OlPEs5AR/C"
    "kg8cwohvwr7Dt8KLw4rDlcOHR39Ib8OlMHfCpDPDjMKEw7Y4w6NBw4ERS8OON8O/w40jwq/CvsO8w4fDuMKp"
    "wp0CQQDDmlnCiEUqwrwdwqfDrMObwrIowqAPwqYPwqofwozDgsKZJ8K1MsOkeRwww4F7IlUkBD1Mw5YzIxbD"
    "ncOqwrXCosOrwq0lw7nCsxPDu2/Dq8KfYsKgIgHClcObwrjCh8K7w6sCQQDDjMOFSw45w6XCnsKkw4bDg8Kv"
    "wpfDszPDocOhwrfCjVcwDXthMnVdXRlBWzVMw4hlWWtOwoXCrW9AwpwNL8OpeWbCtsKlwrxlLwsAwpTDnMOo"
    "w70VwpVbcSPDnwJBAMOKw47CrkvDkE3Cuh3Dp1rCiDhDwrNFQsO3eSZ8w7lUcHE8w5Vgw6HDiFRewqdGNMOJ"
    "w5s8eXLDtiJZwocsNEs3IsKewrrDiMKoQ8OqXsOow63CrRtMYjFww5ECQQDCisOvKcO3wqMMw4rDkMOeE8KT"
    "wqYzWsO2XcKhwp7CgsKTwpXDsirChsKDw58uw7XCncOEdsKrfCRXw4FYw6vCljsvw4kxwqFadgZcw5LCosK6"
    "wrxqaMKgwpgqdMOdGhPCisO2XQJBAMKywqrDmxBGwoXCtDnDpHfCrcKBw6nCv2vDjhfCicO1w5jDjsOLcnXC"
    "lXpbIDgVw7YKfETDrcOoWMKgCsOrWMOyasK3STHDg8Ktw4/CrhlkwrPCgAJbeMOAwpTCl8OtMsKYw7sA";

// Two more RSA-1024 PKCS#8 keys.
inline constexpr std::string_view kKeyB =
    "MIIClqLHZLEHQotsoyqZ6u8RKKVDIEFUPrFwdfLdBgGVXmRAGYunWySS0AeriLr3Ad66I0qOo8IaW+l63nfE"
    "fus5+g+9Bft7fY1yKH6NPCJUPJ3GeS00RHRue8oevhyE8zh4GpJ8xisKLwahzZhwjrqp69IR4JjTbrHa3Evy"
    "WzKp/e7oPsXP0SADkzoIu2R+3onuEm3Q2Q2ccSDwLP/KWU6b+N5RAgMBAAECgYEAuLUOYsffDP0bcu100Zp+"
    "n1Sve56xuPI/k8aeCtJ1jQgPOU+DDbcgEw8kdVdfppecCP5FMEwupKUyKwMxrV3qXFBhd/dg7nUib+KBOt4B"
    "aIYhb4rQFAi0YM9QktwfJnFqnRaSWh/dkHOZyOEFH49AeM3XbN9AO9xBbf0jyTCnd6ECQQD7HMw7K7mvn9Ok"
    "roQm9EGw21AoeVdpQX6Uu7hy393dH2BUGmwD0/V0bxSYxzqX9PExOlVR8NqGjCX2DRpcTrXXAkEA7nWvktth"
    "u0k/VKLEvfMjmBjYOAoOTP9Pn3dW2mMcAKFm+y6lgRMLCKwY1qC0qX7+yeIZkaDyfrHbOK+9ROy4FwJBAPJ4"
    "4jQYipos6D5STUUYAf52JraORHtcRI/1m6tAw4jq7ScIxFgF6TNetzK23bsxR1xTiWMwALJ+zYEDMfsD/c0C"
    "QBlbaF0sePsKcfKVEGjGhx1wXuWupBCqAZSKgzDb4ylqAGJrdmwAU2cLreR82FlByOQ8580lmUPBs/cWMQE4"
    "TucCQBV32ZU7ZRz4RKXh5yZRH8HqMMVTpvTUaLdIY6sYLwNVF2pug0wQl7A01PsvN3P+PT9cMlBEWD6adMDU"
    "kr38sJI=";

// Like kKeyB, this is the base64 of a DER PrivateKeyInfo whose inner RSAPrivateKey carries n, e,
// d, p, q, d mod (p-1), d mod (q-1) and qInv. It is a separate key from kKeyA, so its public key,
// its SubjectPublicKeyInfo and that SPKI's SHA-256 all differ from kKeyA's values above.
inline constexpr std::string_view kKeyC =
    "MIIChvTUIAVERxdixsjQ2a8YUTNGSQLREmCzjqLoBkOIKlVCXB2am1UQykvfnBE1EkBAv+q5J/MhssmbE94N"
    "2VOaW2FRehY59Gnx4FF0wno1MKyY9yOkNACBFUNpfa2SLRv+5QQ4TsmQGYk4i6MIIJrbKx73ZXKQdRQTUxy7"
    "61V09Fy0+6HVd7zzElgq5W01PT1efOsw4DE61v1Mamd9sBEY6o+DAgMBAAECgYB15jZ4Y67l9Hw1LujN88fZ"
    "Yz8eiP9bDQGZwpqC+JJAPhJzlVnqQPB98CT7HXJNbhJS+5j5PR1mLrL6n26Spe7tP/57o+OXc4RTUyL7JKMP"
    "aswDjhlv4saIJga/8MWyfA132KYnYKkH6vLOsTzemuq3m41diZp5NRF6vfD+ufBduQJBAPkBZk3DXpG4dtKg"
    "3Evs80Da1e7NwsZ6m78xSyRJNVFqLncUNdGiL+wA+babPL1vScg8fSixxcGMUtBIFysOAV8CQQDTL+9K6shO"
    "owzMDgLFE0e/QbnnBK+3LTdTBKHNQEmadssFDk/zU3lBVKrkvj9hR971Yi01G08bc7NfPk6BVfBdAkEArMPy"
    "1luKXvKsxsFDeA6ETGhJbLIoxQtGyqYJ67g7nSxd5tMH8FZmh4m5uKAGyazQdXS6piSKABs7TjXmlUHXYwJA"
    "K8yNPGRlFqoKRWfCe0z8XFYtUBRQvRTLnJQhWogyu65XfLzzJ+vwAfSlXLt4OZzGSO4Loi//wBnG4cHyVjCU"
    "oQJBALhUMerLuQRwlnv6fo15E7KY5/q7ZjFkdQHpMONxh/WnAtLmL8g9d3E04kJYKFO+ak4+WiNb7Bymjrio"
    "VZO9m7o=";

// RSA-1024 PKCS#8 with three primes (openssl genpkey -pkeyopt rsa_keygen_primes:3).
inline constexpr std::string_view kKeyThreePrimes =
    "MIICbvIEVCHCNnnkwclG3c1BBRIOXMVBPrTubjY7UvWEPbZLCKEN9WjRiunTQIQBROSu3STTom2jLUfkuHpG"
    "wd1S5meriYjSCbKM12U+DcQUAgAJ0Ywm2gTo0QsnfzvFCQX3n0PgRnq0Ul6cqEY9t7UQXOoE6Xvhkt9ZzEx+"
    "0esgwSNpOUMPuFlFayWLIzeYEzxYStKqCJVo4MBk36uXI9Ej5K5fAgMBAAECgYEAlXbTmMZiSBVgKQrjBkKK"
    "tboQc4QMkL7iA5w6uKhB9rWQmq9RRw7gqTft+6NLq33rQdeN4yrMgV4UtCJJweKm66q6aFb4PrksmwnFXnFk"
    "5qYA+8HAjPVOHIjpCvQimgs1vIiUFAaLI6odD1fzq0CxYqVuxtSgXXKJvuU9JsgQkEECKzAxKg1ewX5CLcj6"
    "4xzRYPcpxhmZU5PSLg9u2IVjwqwNm/3Pw6TjkvEdZjsCKxmjzeP+UGGeDG8ZeHb8EhRlcwlNc7Qmneldmvyv"
    "jP/ZY1DwRnt0C4EYQkkCKwbMKH5SS0Cf3Q1oNfiun9q9DbA2rE9BajXLEMdf1uml0cbvM01ivCs+VlkCKggc"
    "zAhXbxdz6ns8k+ER4KaTctJ+rx1RGqW7+E37PaG2JrZ1T9e/3+P4yQIrHcqPbeMg/c/5MpcEMgeZK2oYCnS0"
    "OgyHF0oY8g8PALoiqgK0HswviQRURzCBijCBhwIrHwszFealxK5xNnIlInOeaVAg5qlrboRKNu90LUovmjHj"
    "KIHcZGR+AcLAxQIrGURHTxMMZvnIYZUkDldmXrb+IF9SdoAr22yn9VjFR85E4ipYFEoKmSpHNQIrF62W5lk2"
    "HRvzJ1WoBhlrMAywaWFIZBY3sC7am7CJ4jWTtiRVRk2IpzlfZQ==";

// EC P-256 PKCS#8.
inline constexpr std::string_view kEcP256 =
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgTTu8nZrFcv6fvbsMNqz9y9g/LCco5gr9TLX2"
    "r+Xxv+uhRANCAATPJc4Glr6zI/441AMNxc8+ZAj7Mtz9elBzp5VQDax4GdkvDjZ87QrqrRtmbB8QJ6/N6lvn"
    "CgXEjsrF8NmZwVsd";

// Its SubjectPublicKeyInfo.
inline constexpr std::string_view kEcP256SPKI =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEzyXOBpa+syP+ONQDDcXPPmQI+zLc/XpQc6eVUA2seBnZLw42"
    "fO0K6q0bZmwfECevzepb5woFxI7KxfDZmcFbHQ==";

// Ed25519 PKCS#8.
inline constexpr std::string_view kEd25519 =
    "MC4CAQAwBQYDK2VwBCIEINeKMwdHTOt2IHwRKwvM7bxnxqr9m2clBNSzwMju9Ng3";

// Its SubjectPublicKeyInfo.
inline constexpr std::string_view kEd25519SPKI =
    "MCowBQYDK2VwAyEA4LemG5qNDujoZrRd6tWLOpjTtGohfnRsE6VqiO9ElFw=";

// kKeyA with qInv + 1 (parses, values do not fit together).
inline constexpr std::string_view kKeyABadIqmp =
    "MIICxCVMLUPICqsisoxG4s0STUXBQTJQIqRnqgElKmCWGcHABK0vj4WTm3pkD8HrhEesiaqndQtdSNKQcZM+"
    "iiVp8w1MNEP1XWbUShDAutZuOnUwn7EaEDSpzLReSstoMThCDXP5MtoruzAOG2s9BeMpk12EhbV/doFewQMw"
    "Ko3PVGbBIYoYnomZ57P/X5Xv+k7mB0jHcG41yvlah1Ac7x3IqNK1AgMBAAECgYAYvozdoXCOQkiiM7CMtagP"
    "YX3jT2ii747L0Ga4GEOkHajF/AxIlkkMCJIv8Rv9IG9vgvbKz0e+QiGsoc1fYBRRnwlRUvMoZLS51O69K7iR"
    "1K/lPEs5AR+SDxyIb773i8rVx0d/SG/lMHekM8yE9jjjQcERS843/80jr778x/ipnQJBANpZiEUqvB2n7Nuy"
    "KKAPpg+qH4zCmSe1MuR5HDDBeyJVJAQ9TNYzIxbd6rWi660l+bMT+2/rn2KgIgGV27iHu+sCQQDMxUsOOeWe"
    "pMbDr5fzM+Hht41XMA17YTJ1XV0ZQVs1TMhlWWtOha1vQJwNL+l5ZralvGUvCwCU3Oj9FZVbcSPfAkEAys6u"
    "S9BNuh3nWog4Q7NFQvd5Jnz5VHBxPNVg4chUXqdGNMnbPHly9iJZhyw0SzcinrrIqEPqXujtrRtMYjFw0QJB"
    "AIrvKfejDMrQ3hOTpjNa9l2hnoKTlfIqhoPfLvWdxHarfCRXwVjrljsvyTGhWnYGXNKiurxqaKCYKnTdGhOK"
    "9l0CQQCyqtsQRoW0OeR3rYHpv2vOF4n12M7LcnWVelsgOBX2CnxE7ehYoArrWPJqt0kxw63Prhlks4ACW3jA"
    "lJftMpj8";

// kKeyA with d + 2.
inline constexpr std::string_view kKeyABadD =
    "MIICxCVMLUPICqsisoxG4s0STUXBQTJQIqRnqgElKmCWGcHABK0vj4WTm3pkD8HrhEesiaqndQtdSNKQcZM+"
    "iiVp8w1MNEP1XWbUShDAutZuOnUwn7EaEDSpzLReSstoMThCDXP5MtoruzAOG2s9BeMpk12EhbV/doFewQMw"
    "Ko3PVGbBIYoYnomZ57P/X5Xv+k7mB0jHcG41yvlah1Ac7x3IqNK1AgMBAAECgYAYvozdoXCOQkiiM7CMtagP"
    "YX3jT2ii747L0Ga4GEOkHajF/AxIlkkMCJIv8Rv9IG9vgvbKz0e+QiGsoc1fYBRRnwlRUvMoZLS51O69K7iR"
    "1K/lPEs5AR+SDxyIb773i8rVx0d/SG/lMHekM8yE9jjjQcERS843/80jr778x/ipnwJBANpZiEUqvB2n7Nuy"
    "KKAPpg+qH4zCmSe1MuR5HDDBeyJVJAQ9TNYzIxbd6rWi660l+bMT+2/rn2KgIgGV27iHu+sCQQDMxUsOOeWe"
    "pMbDr5fzM+Hht41XMA17YTJ1XV0ZQVs1TMhlWWtOha1vQJwNL+l5ZralvGUvCwCU3Oj9FZVbcSPfAkEAys6u"
    "S9BNuh3nWog4Q7NFQvd5Jnz5VHBxPNVg4chUXqdGNMnbPHly9iJZhyw0SzcinrrIqEPqXujtrRtMYjFw0QJB"
    "AIrvKfejDMrQ3hOTpjNa9l2hnoKTlfIqhoPfLvWdxHarfCRXwVjrljsvyTGhWnYGXNKiurxqaKCYKnTdGhOK"
    "9l0CQQCyqtsQRoW0OeR3rYHpv2vOF4n12M7LcnWVelsgOBX2CnxE7ehYoArrWPJqt0kxw63Prhlks4ACW3jA"
    "lJftMpj7";

// kKeyA with n + 2.
inline constexpr std::string_view kKeyABadN =
    "MIICxCVMLUPICqsisoxG4s0STUXBQTJQIqRnqgElKmCWGcHABK0vj4WTm3pkD8HrhEesiaqndQtdSNKQcZM+"
    "iiVp8w1MNEP1XWbUShDAutZuOnUwn7EaEDSpzLReSstoMThCDXP5MtoruzAOG2s9BeMpk12EhbV/doFewQMw"
    "Ko3PVGbBIYoYnomZ57P/X5Xv+k7mB0jHcG41yvlah1Ac7x3IqNK3AgMBAAECgYAYvozdoXCOQkiiM7CMtagP"
    "YX3jT2ii747L0Ga4GEOkHajF/AxIlkkMCJIv8Rv9IG9vgvbKz0e+QiGsoc1fYBRRnwlRUvMoZLS51O69K7iR"
    "1K/lPEs5AR+SDxyIb773i8rVx0d/SG/lMHekM8yE9jjjQcERS843/80jr778x/ipnQJBANpZiEUqvB2n7Nuy"
    "KKAPpg+qH4zCmSe1MuR5HDDBeyJVJAQ9TNYzIxbd6rWi660l+bMT+2/rn2KgIgGV27iHu+sCQQDMxUsOOeWe"
    "pMbDr5fzM+Hht41XMA17YTJ1XV0ZQVs1TMhlWWtOha1vQJwNL+l5ZralvGUvCwCU3Oj9FZVbcSPfAkEAys6u"
    "S9BNuh3nWog4Q7NFQvd5Jnz5VHBxPNVg4chUXqdGNMnbPHly9iJZhyw0SzcinrrIqEPqXujtrRtMYjFw0QJB"
    "AIrvKfejDMrQ3hOTpjNa9l2hnoKTlfIqhoPfLvWdxHarfCRXwVjrljsvyTGhWnYGXNKiurxqaKCYKnTdGhOK"
    "9l0CQQCyqtsQRoW0OeR3rYHpv2vOF4n12M7LcnWVelsgOBX2CnxE7ehYoArrWPJqt0kxw63Prhlks4ACW3jA"
    "lJftMpj7";

// kKeyA with d mod (p-1) + 2.
inline constexpr std::string_view kKeyABadDmp1 =
    "MIICxCVMLUPICqsisoxG4s0STUXBQTJQIqRnqgElKmCWGcHABK0vj4WTm3pkD8HrhEesiaqndQtdSNKQcZM+"
    "iiVp8w1MNEP1XWbUShDAutZuOnUwn7EaEDSpzLReSstoMThCDXP5MtoruzAOG2s9BeMpk12EhbV/doFewQMw"
    "Ko3PVGbBIYoYnomZ57P/X5Xv+k7mB0jHcG41yvlah1Ac7x3IqNK1AgMBAAECgYAYvozdoXCOQkiiM7CMtagP"
    "YX3jT2ii747L0Ga4GEOkHajF/AxIlkkMCJIv8Rv9IG9vgvbKz0e+QiGsoc1fYBRRnwlRUvMoZLS51O69K7iR"
    "1K/lPEs5AR+SDxyIb773i8rVx0d/SG/lMHekM8yE9jjjQcERS843/80jr778x/ipnQJBANpZiEUqvB2n7Nuy"
    "KKAPpg+qH4zCmSe1MuR5HDDBeyJVJAQ9TNYzIxbd6rWi660l+bMT+2/rn2KgIgGV27iHu+sCQQDMxUsOOeWe"
    "pMbDr5fzM+Hht41XMA17YTJ1XV0ZQVs1TMhlWWtOha1vQJwNL+l5ZralvGUvCwCU3Oj9FZVbcSPfAkEAys6u"
    "S9BNuh3nWog4Q7NFQvd5Jnz5VHBxPNVg4chUXqdGNMnbPHly9iJZhyw0SzcinrrIqEPqXujtrRtMYjFw0wJB"
    "AIrvKfejDMrQ3hOTpjNa9l2hnoKTlfIqhoPfLvWdxHarfCRXwVjrljsvyTGhWnYGXNKiurxqaKCYKnTdGhOK"
    "9l0CQQCyqtsQRoW0OeR3rYHpv2vOF4n12M7LcnWVelsgOBX2CnxE7ehYoArrWPJqt0kxw63Prhlks4ACW3jA"
    "lJftMpj7";

// openssl pkeyutl -encrypt -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 (MGF1-SHA-1)
// under kKeyA of crc32-le(d) || d, d = bytes 0..63.
inline constexpr std::string_view kOAEP64 =
    "bDFOF/mAU/kgD4BtD6ExoNhbiUC8emcfHDoM8X27ko+K7fxRrgPDURuE8RnL5HsONRCNgrL/WueTFO2sLxJj"
    "aPcoAhQbR1gBwh7BCI5lbxaRdTq8W6wLN51dTRDZjaWNHW3K1fkREqMaDVUPQPvc0hHa1Os2eeD6ns6ELjKT"
    "VYw=";

// openssl pkeyutl -encrypt -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 (MGF1-SHA-1)
// under kKeyA of 00 00 00 00 (the CRC of nothing).
inline constexpr std::string_view kOAEPEmpty =
    "PlZO3N5kltH/L4nLPpELYlFpewh18cviQg6p7NRZoqd+vCU3ls+WEZ6zsQpx/3HYYeb09Evej1ruL5Mm/pNw"
    "TgtiOWGudydftI40tve++ZgItl6EaG5188qITRBqTZYvVPhb+Y3llCHHhlKiT+eqqdYyVY3OqnRa7KWdfwuj"
    "0wc=";

// openssl pkeyutl -encrypt -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 (MGF1-SHA-1)
// under kKeyA of "abc".
inline constexpr std::string_view kOAEP3Bytes =
    "Bp4uMK5SW+LQxU/AghrNqK5ovEpV4wm2O2giFMkTzga41Mi2ynU1LdKL+1+M27LxxgNazWsGWwywQCNPOlXY"
    "UTWya3C4evVNfzW54DhCGIvfvN1X08LbG/d2NieTmr2/hwJ6KecBIwfFaOuLzdOXJOd8V8LTeWBT73aPMrJX"
    "+RU=";

// openssl pkeyutl -encrypt -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 (MGF1-SHA-1)
// under kKeyA of 00 00 00 00 "abcd" (wrong CRC).
inline constexpr std::string_view kOAEPBadCRC =
    "SY7Dh0cycN1FZS3AqAbovdTeJxdbTcLhkaXowXAtrTQkMmo8MppVb0fiQNWvwe/Rv2Q6PdD3oTpwnk+x/jZv"
    "irFShTwXUqI59s6HRSYqN4pPJgkXWoG/51/0L6Asq8KRyh3WyTbWno+P6v1xZ7bySRbsM5TNNpNVpaB5fl4I"
    "OtI=";

// Signed message.
inline constexpr std::string_view kPSSMessage = "voxil signed message";

// openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:20 -sign kKeyA
inline constexpr std::string_view kPSSSalt20 =
    "GE0Ifhu17jo1oWzBTftyJWCbH+BU/q52j6TrbHFvXxrUfmLoNUFvIchQmiFUJvfd5uffqcE/qmkwJkeLnyhj"
    "ibOcz7BX3c6hKmI1RTC5B2LJNOwAJ4LASUIyE3EWAlnIOJPbiDo70VkH+cd8dME5Vf6MZyRy49w/ltarHNMu"
    "1MA=";

// Public keys of other shapes (openssl genpkey -pkeyopt rsa_keygen_bits:<bits>
// -pkeyopt rsa_keygen_pubexp:<e>, then pkey -pubout -outform DER), each with the SHA-256 of
// its DER and an RSA-PSS signature of kPSSMessage (openssl dgst -sha256 -sigopt
// rsa_padding_mode:pss -sigopt rsa_pss_saltlen:<salt>).

// 512 bits, e = 65537, salt 20.
inline constexpr std::string_view kRsa512SPKI =
    "MFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBAKlODNaLwtN1tOtZiE4K239beADrVFidsHibe5o5ownoUl8vpt1yPN"
    "8GBvC02BEszgtJHivvGGxcv78HZe5rNGsCAwEAAQ==";
// SHA-256 of the DER bytes decoded from kRsa512SPKI, not of the base64 text. A SHA-256 digest is
// 32 bytes, and 32 = 10 * 3 + 2, so the base64 has 11 groups of 4, which is 44 characters ending
// in one '='. The same holds for every *Hash value below.
inline constexpr std::string_view kRsa512Hash = "rEUQAKSXv7uaQevWxr/Nl2KH1jDQrfVy5DYWCIEcpLE=";
// An RSA signature is as long as the modulus in bytes: 512 / 8 = 64 bytes, and 64 = 21 * 3 + 1, so
// 22 groups give 88 characters with two '='. The salt is 20 because PSS needs emLen >= hLen + sLen
// + 2. Here emLen is ceil(511 / 8) = 64, so SHA-256 with a 32-byte salt would need 32 + 32 + 2 =
// 66 bytes and does not fit, while a 20-byte salt needs 54.
inline constexpr std::string_view kRsa512PSS =
    "J8tju/2EVpdPFu1NuzAYHS5PX22UmAc3fE/Xm62y1oVgDXa+3AjT0rKxOX//tIxfaNdo1dHPOLFsg/49aRIuNA"
    "==";

// 1025 bits, e = 3, salt 32.
inline constexpr std::string_view kRsa1025SPKI =
    "MIGdMA0GCSqGSIb3DQEBAQUAA4GLADCBhwKBgQFkp39R4mVI+Tc7aycmJj7JC8nr89naXngNNXt7pwr75zjyq9"
    "hI5TfSUO4GQGaE0PI4woWxqHJnHmhOC5iAWIdoaNmFGKevQUaHoJwLaUPQ+F+HpNe4676DWYZnd0FMrLJKbtCn"
    "I4Rz5AvSc9gHhX7f3gxySl+LiDLfQ8/vdrIpdQIBAw==";
// Digest of the 1025-bit key's SPKI DER. Its modulus takes ceil(1025 / 8) = 129 bytes, one more
// than a 1024-bit key. Its exponent e = 3 is the smallest odd public exponent above 1.
inline constexpr std::string_view kRsa1025Hash = "JrQ55Ydemp+tHIpwmk/5z0D994LTUw+N0FC3SHsjvgM=";
// The signature is 129 bytes, and 129 = 43 * 3, so it is 172 base64 characters with no padding.
// PSS encodes into emBits = modBits - 1 = 1024, which is emLen = 128 bytes, one byte shorter than
// the modulus. This is the case where modBits - 1 is a multiple of 8. Even so, 32 + 32 + 2 = 66
// fits easily in 128.
inline constexpr std::string_view kRsa1025PSS =
    "AJF0p2qjK34YnyE3VxyfsIjtS+XRTP2H/J1ulI2LdHi6ZEi2DHYk/643eeYFHZvU2Lx1+IKskC7KeN/Rlf2NOX"
    "hQ+/U5OdpnBlKKmNxX7HPDFdSWsUVrNWqJvOKGL54T/1DR6t0SaqI4ssqVCM5sDNjwlzxMfbi8QpEAB8kU6zVZ";

// 1028 bits, e = 0x80000001, salt 32.
inline constexpr std::string_view kRsa1028SPKI =
    "MIGhMA0GCSqGSIb3DQEBAQUAA4GPADCBiwKBgQnPEyD3K/302x+2Nmofmh5MXrpcb4tQodNZlQzLI5zkVGYeNE"
    "mcGg09J414n7q3MQbA2rzmbOcj15o5Bo2hjPjYziSW0wzUf9D7NtFpnM3ReVO3sREqRGeSIjhiL66FPBB5Git2"
    "vqR5QLOyB2UIY0nI1lSPlNk6QNmIyfxzCDa0FQIFAIAAAAE=";
// The SPKI hashed here has e = 0x80000001 = 2147483649, above 2^31 - 1 = 2147483647. It fits in 32
// unsigned bits but not in a signed 32-bit integer. Because its top bit is set, DER encodes it as
// a 5-byte INTEGER with a leading zero byte so that it stays positive.
inline constexpr std::string_view kRsa1028Hash = "f+yBRUSbAdf/I4AAfr181TXTN1j7mt+TdeuK3pS6VNE=";
// A 1028-bit modulus also takes ceil(1028 / 8) = 129 bytes, so the signature is again 172 base64
// characters with no padding. Unlike the 1025-bit case, emBits = 1027 gives emLen = ceil(1027 / 8)
// = 129, the full modulus length.
inline constexpr std::string_view kRsa1028PSS =
    "AqE/ulvMYEkPed2WpdF3HzrIJkmqSwrHHYh9KkR/8rZGUaNadbru+IFDGRo+zTQYaTAj+4tNPHlYbIjzd668Fa"
    "+5NPu0f5bwz8860klqU1Qj0+1wrXv1uT0x/281QpoWaLXSfDo7fWx12g3YWigBnfQFgt9R0JAn4Y80ROaHEcVd";

// 2048 bits, e = 65537, salt 32.
inline constexpr std::string_view kRsa2048SPKI =
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAx7fcVjDiNV9LvxJwQ5LUIf7dviwfGJrQGd74VVotsl"
    "oYB6zBLXqtdpvOXj7tFswvS83yEhTQB7Z5yPl4iXtsMVrKC62Zz38NRs5WLPqRtZm2ZkTVlE+HC+Be9SkLnOMg"
    "dIasL7Ym+fXPHvEook/tq0XIpO3bwyV0wcBFnyi+PyotNoxMnkTFJpIPTpIySSRQphh493lt9hZj/EKy+Oq4Ea"
    "8al+KkxWx776ztOBLU1pCcfYke3KrHEo/yKSeKaLC9zuYBFADgIBAvMXQk05Q4DGOKxZixJzpZHHTHYntw1dm+"
    "HReqfKK4nJq+lio0UTPWrFrxR8p7BimbjpMi4eqyGQIDAQAB";
// Digest of the 2048-bit SPKI. The modulus is 256 bytes and e = 65537 is the same exponent kKeyA
// uses.
inline constexpr std::string_view kRsa2048Hash = "n0IuTlRtS4y+nokFfORXh5g7EgGXvKk+lILXlBtL/k4=";
// The signature is 256 bytes, and 256 = 85 * 3 + 1, so 86 groups give 344 characters ending in two
// '='. emLen = ceil(2047 / 8) = 256 leaves room for SHA-256 with a 32-byte salt (66 bytes).
inline constexpr std::string_view kRsa2048PSS =
    "AbwMcqYb5rZKL7N4z2IelL+ifqyLU81bwM9zlnn7UrBhQkUzHXB6JZ/y92zDMZiXHIzUfZuBjzJOwVJpbOWWpL"
    "y+HXyc371b/d5AEwIDWi46iFIEU6bU5mMpqX0AThQEbeWHceDdq1019O6Fw0l+M4u0BXebOPOslmP62baSsduR"
    "rYOx6cysQ//Y2DS8Ob5/sguZlSjxLpyD0BsLG6L6CY2A2aHZXf+IntG0zwX1Uj1Hjc27TYvRQ/XjfvBOvIM74K"
    "H9CcvLJXDUzuxlCqmR/VBFgdE1GIAhwDBnFK+VtMkJebEQ9DyJdyou52ivUFMvajN58s27PfAi5GcT6EoPcw==";

// 4096 bits, e = 65537, salt 32.
inline constexpr std::string_view kRsa4096SPKI =
    "MIICIjANBgkqhkiG9w0BAQEFAAOCAg8AMIICCgKCAgEA+LFAu7Wz86GNiv8C9icKxEi2XffjQ2xwbAzfvAqgIt"
    "ecXHCT7xJfTCumCWd2AQgU9ux4ZtNsG1hn1ajLg7ZHPVapYK3gRzyymc4aapmavZA5h6g1EmzuJa2Wg7hQc8Am"
    "wkEGjHhKNnwCG+Kdl2KYRNjzRM5D2/fQLpYe9T3+c/dKNDfMSrnhHZkj+WE6hA9/815p2yViX9TMICCB5FPlGh"
    "iUqxMmh2oP85eDwk4NrGngYiMYLsvrLTA7ogs2FtiVCIt0JaFvFYX55PBgxm0F8wzG5UlUmFwAyq8UQTcVfWP6"
    "NIv8zR9889vv+FTQ+TTA0Kym0EZ3ICkU7dKBG4E3v+n8fqBzeIAdFRPl/w21lyCaOwA3QBDQWRgtycJb2XTXgA"
    "3oCy9HbTtSrfUt1LMP7JwJsD/cuuylQBM2YYbtBL3jsqQmfYmS9pawj2+0373bWUbuXHpjpJgk53VsrjpfIRUF"
    "2XZYoK9aliLDU5Zb5w5xQal7QwsALratABjJdXsmTZVnNGA4tBCJYZIEerKa7sYFTvUvPlz8XuHFpU4b93wD9K"
    "pzJjKuJY0jvuXMzKAJ/0l9wa+OwE+E9B5benXTs6Y3DnIZ7j1laLeHHzLKYBlXsbi9khOavpN4sfG+Wreq3Er2"
    "CAKCDD4tBbh3Kt8Y24ToQBWpKV9JGbdP+qwtgwMCAwEAAQ==";
// Digest of the 4096-bit SPKI, the largest modulus in this set at 512 bytes.
inline constexpr std::string_view kRsa4096Hash = "qjRogOisqfJ9H9S+9L/9IEoqZjKhgSsqVpnwzYuVYJA=";
// The signature is 512 bytes, and 512 = 170 * 3 + 2, so 171 groups give 684 characters ending in
// one '='. emLen = ceil(4095 / 8) = 512.
inline constexpr std::string_view kRsa4096PSS =
    "CBEYVBdnnz3mhIJZDoXXQA6liYEA6bkl7/tmgLw8f/15mVuHxNdt8xVVyVl0SKxY/5nIqehp6gRIpXmdf7DP47"
    "KovC6Fq2YQ4d7BmHUlrGr+Tb7al9w3eLxccFfSPBTd9vas7H6xWq4aRm6pZuLm7XmJ6x2yTA0stF+g0UFVl5T/"
    "jROWix6UZ3SoNE3lHmPXw2oNf+UAjpwC+2z7lmRwL6P1WxQqqPz8cXlhjTx+YhJ57KbRHD0zlYsebmQ6nqg+2E"
    "ZMeYkqFRGiIy8L+87j5ZyxSp5XKEOuj0hfBCl8Hd6YK6afy4U+yWZpzDAW9I5ppIl9Fi2kA03K+/gnROob/iju"
    "SPlImEHdkswIP6dGj5qfSUL6yMkl5htqWBwkg5QGxC5Ohb/h6qy6PSTYRE8IAHjYkA+dBK3ylUxP4Sk1VzV54z"
    "IT/M6H8nN388f+kxPzbB1uZ7V8s0plybR2OjBN7Ymca+ZnSTDTlrRNlxlOK9kszfqNcgYby5Uu6fNsdDwmyciz"
    "gsXBfk32vU3E2B/7EEOXssL40MCjaLOWQl/6TURuD1loaQ1m2A/hTFSoKBJUN+1uWCXlk2pC1it6Fu6RtMoMkq"
    "JgnF1XdQjHoBBsuQT1TT8ZhhaXZfC9S8/y2vNVTdXvUyywDtZPnaAcMYkZRUtbsFbnMrFMYKLSyTPjT8U=";

}  // namespace voxil::asymkey::test_keys

#endif  // VOXIL_ASYMKEY_TEST_KEYS_H_
