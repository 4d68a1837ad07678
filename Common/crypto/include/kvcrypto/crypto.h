// Everything of the suite's cryptographic library.
#pragma once

#include "kvcrypto/accel.h"
#include "kvcrypto/aes.h"
#include "kvcrypto/codec.h"
#include "kvcrypto/crc32.h"
#include "kvcrypto/hmac.h"
#include "kvcrypto/md5.h"
#include "kvcrypto/pbkdf2.h"
#include "kvcrypto/rc4.h"
#include "kvcrypto/sha1.h"
#include "kvcrypto/sha256.h"
#include "kvcrypto/wipe.h"
