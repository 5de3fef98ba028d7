/*
 * Keeps one challenge and one key per session in state_ and moves them through a fixed order: SEED
 * fills the challenge, KEY is refused until that has happened, and RESULT compares and drops the
 * entry. After a RESULT, good or bad, the client has to begin again with SEED.
 */
#include "AuthCheck.h"

#include "vcicmd/AuthDigest.h"
#include "vcicmd/ReplyCodes.h"
#include "vcicmd/ReplyLine.h"

namespace simvci {
namespace {

std::string reply(int code, const std::string& text = "") {
    return vcicmd::formatReply(code, text.empty() ? vcicmd::replyText(code) : text);
}

} // namespace

std::string CAuthCheck::command(unsigned session, const vcicmd::CommandLine& c) {
    constexpr int kAuthFailure = 290;
    if (c.args.empty()) return reply(vcicmd::RC_WRONG_PARAMETER_COUNT);
    const std::string& word = c.args[0];
    State& s = state_[session];
    if (word == "SEED" || word == "KEY") {
        if (c.args.size() != 2) return reply(vcicmd::RC_WRONG_PARAMETER_COUNT);
        if (c.args[1].size() != vcicmd::kAuthChallengeChars)
            return reply(vcicmd::RC_INVALID_PARAMETER);
        if (word == "KEY") {
            if (s.challenge.empty()) return reply(kAuthFailure);
            s.key = c.args[1];
            return reply(vcicmd::RC_OK);
        }
        s.challenge = vcicmd::authNewChallenge();
        // A key sent for the previous challenge must not be compared against the new one.
        s.key.clear();
        return s.challenge.empty() ? reply(vcicmd::RC_GENERAL_ERROR)
                                   : reply(vcicmd::RC_OK, s.challenge);
    }
    if (word == "RESULT" && c.args.size() == 1) {
        std::string expected;
        // The order matters: a missing challenge or a failed authMakeKey ends the test early, so
        // an empty key cannot pass by equalling an empty expected.
        const bool good = !s.challenge.empty() &&
                          vcicmd::authMakeKey(keys_, s.challenge, serial_, expected) &&
                          s.key == expected;
        // One challenge answers one attempt.
        state_.erase(session);
        return reply(good ? vcicmd::RC_OK : kAuthFailure);
    }
    return reply(vcicmd::RC_INVALID_PARAMETER);
}

} // namespace simvci
