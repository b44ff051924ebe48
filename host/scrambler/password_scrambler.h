/*
 * The host's scrambler for the password form that brenvale's credential
 * exports carry: a password of n bytes becomes 2n capital letters A to P and
 * a terminating zero.  The form and its mask (the build setting
 * BRENVALE_SCRAMBLE_MASK, compiled in as SCRAMBLE_MASK_VALUE) are the
 * library's, so a text made here can be handed to SSLSetCredentials and a
 * text from SSLGetCredentials read back here.
 */
#ifndef BRENVALE_PASSWORD_SCRAMBLER_H
#define BRENVALE_PASSWORD_SCRAMBLER_H

#include <stdint.h>

#include "brenvale.h" /* BV_CALL, the calling convention of the host layer */

#ifdef __cplusplus
extern "C" {
#endif

/* The longest password the form holds. */
#define SCRAMBLER_PASSWORD_MAX 65535u

/*
 * Writes the scrambled text of the length bytes at password into output:
 * 2 * length letters and a zero.  Returns the letters written, or -1 (and
 * writes nothing) when length exceeds SCRAMBLER_PASSWORD_MAX or capacity is
 * below 2 * length + 1.  The empty password is the empty text.
 */
int32_t BV_CALL scrambleHostPassword(const uint8_t *password, uint32_t length, char *output,
                                     uint32_t capacity);

/*
 * Reads the zero-terminated scrambled text back into output: letters / 2
 * bytes and a zero (an odd last letter is ignored, as the library does).
 * Returns the bytes written, or -1 (and writes nothing) when capacity is
 * below that count + 1 or the text is longer than the form allows.
 */
int32_t BV_CALL unscrambleHostPassword(const char *scrambled, uint8_t *output, uint32_t capacity);

#ifdef __cplusplus
}
#endif

#endif
