/*
 * Proves to a device that the caller holds the right keys, by sending SEED, KEY and RESULT
 * commands in that order through an IAuthCommandSender. Each command needs a success code before
 * the next one goes out, and the reply to SEED is the input for the key. The small TkAuth
 * functions wrap the vcicmd routines and deal with null texts before calling them.
 */
#include "tkserver/handshake.h"

#include "tkcommon/tk_trace.h"
#include "vcicmd/ReplyCodes.h"

namespace tk {

bool TkAuthMakeSeed(const vcicmd::AuthKeys& keys, const char* challenge, const char* serial,
                    std::string& out) {
    // Cleared before the checks, so a call refused for a null text leaves no old seed behind.
    out.clear();
    if (!challenge || !serial) return false;
    const std::string nonce = vcicmd::authNewNonce();
    return !nonce.empty() && vcicmd::authMakeSeed(keys, challenge, serial, nonce, out);
}

bool TkAuthMakeKey(const vcicmd::AuthKeys& keys, const char* reply, const char* serial,
                   std::string& out) {
    out.clear();
    if (!reply || !serial) return false;
    return vcicmd::authMakeKey(keys, reply, serial, out);
}

vcicmd::AuthDigest TkAuthCompress(const uint32_t block[16], const uint32_t chaining[5]) {
    // The two arrays change places here: this function takes the block first, ripemd160Compress
    // the chaining values.
    return vcicmd::ripemd160Compress(chaining, block);
}

bool TkAuthHexToBytes(const char* text, uint8_t out[64]) {
    return text && vcicmd::authHexToBytes(text, out);
}

std::string TkAuthSerialToHex(const char* text) {
    return text ? vcicmd::authSerialToHex(text) : std::string();
}

std::string TkAuthNewChallenge() {
    return vcicmd::authNewChallenge();
}

namespace {

bool failed(const char* step) {
    TkTrace(kTraceError, "CDevice_Podlink::cmdAttach: handshake failed at %s", step);
    return false;
}

} // namespace

bool TkAuthHandshake(IAuthCommandSender& sender, const char* serial, int32_t bcValue,
                     const vcicmd::AuthKeys& keys) {
    // Any bcValue but 0 counts as success without a command being sent.
    if (bcValue != 0) return true;
    const std::string challenge = TkAuthNewChallenge();
    std::string seed;
    if (!serial || !*serial || challenge.empty() ||
        !TkAuthMakeSeed(keys, challenge.c_str(), serial, seed))
        return failed("the seed");
    std::string reply;
    if (!vcicmd::isSuccessCode(sender.SendSecurityAuth("SEED " + seed, reply)))
        return failed("SEED");
    // An overlong reply is cut to kAuthReplyMaxChars, not rejected, before the key is made from
    // it.
    if (reply.size() > kAuthReplyMaxChars) reply.resize(kAuthReplyMaxChars);
    std::string key;
    if (!TkAuthMakeKey(keys, reply.c_str(), serial, key)) return failed("the key");
    // Only the return codes of KEY and RESULT count; their reply texts are dropped.
    std::string ignored;
    if (!vcicmd::isSuccessCode(sender.SendSecurityAuth("KEY " + key, ignored)))
        return failed("KEY");
    if (!vcicmd::isSuccessCode(sender.SendSecurityAuth("RESULT", ignored))) return failed("RESULT");
    return true;
}

bool TkAuthHandshake(IAuthCommandSender& sender, const char* serial, int32_t bcValue) {
    // Tested before the key file is read, so a nonzero bcValue succeeds even without that file.
    if (bcValue != 0) return true;
    vcicmd::AuthKeys keys;
    std::string error;
    if (!vcicmd::loadAuthKeys(vcicmd::authKeyFilePath(), keys, error)) {
        // The reason names the file and line, never a value.
        TkTrace(kTraceError, "CDevice_Podlink::cmdAttach: %s", error.c_str());
        return false;
    }
    return TkAuthHandshake(sender, serial, bcValue, keys);
}

} // namespace tk
