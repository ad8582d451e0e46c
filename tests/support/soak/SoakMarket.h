#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace orvanel::soak {

// The good replies of the soak mirror: a few symbols whose signals walk by at most maxStep per
// reply (kept in whole ten-thousandths, so the payload's four decimals are exact) and whose
// market time advances one minute per reply, in the payload layout the reference service
// writes ("(Symbol=EURUSD,Signal=0.3750,Price=1.08421,Time=2026.01.05 10:30:00,Digits=5)").
class SoakMarket {
public:
    SoakMarket(std::uint32_t seed, int symbols, double maxStep);

    // The next good payload.
    std::string Next();
    // The last payload Next returned ("" before the first).
    const std::string& Last() const { return last_; }
    // A payload five minutes older than Last's, every signal on the other side of zero: a
    // client that took it would step its ledger where the good replies never did.
    std::string Older() const;

    // "2026.01.05 00:00:00" plus minutes; year first, so it reads in every locale.
    static std::string TimeText(int minutes);

private:
    std::string Payload(const std::vector<int>& levels, int minutes) const;

    std::mt19937 random_;
    int maxUnits_;
    std::vector<std::string> symbols_;
    // Signals in ten-thousandths, -10000 ... 10000.
    std::vector<int> signals_;
    int minutes_ = -1;
    std::string last_;
};

}  // namespace orvanel::soak
