// A download over a noisy line (bits flipped at random both ways): the
// protocol does not retry, so a run either ends "Ok" with the flash exactly as
// a clean line leaves it, or fails with its message — never "Ok" with wrong
// flash. The figures (how often which outcome) are the benchmark's.
#include <optional>

#include "transfer_fixture.h"

namespace tarnwick::testing {
namespace {

constexpr char kTransferAborted[] = "Transfer abgebrochen \r\n";

struct NoiseCase {
    const char* name;
    const char* bitErrorRate;
    const char* seed;
};

void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.bitErrorRate << " seed " << c.seed; }

class NoisyLineTest : public TransferTest, public ::testing::WithParamInterface<NoiseCase> {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        if (IsSkipped()) return;
        AddImage(TestImage{1, CodeLikeData(1 << 20, 61)});
        ShortenTheHandshake();
    }

    // The flash a clean line leaves; made once per process.
    const Bytes& CleanFlash() {
        static std::optional<Bytes> flash;
        if (!flash) {
            StartPanel(kKv40);
            EXPECT_EQ(view->OnTransfer(), TransferOutcome::Done) << Shown();
            flash = StopPanel();
            log.ClearLog();
            prompter.shown.clear();
        }
        return *flash;
    }
};

TEST_P(NoisyLineTest, NeverOkWithWrongFlash) {
    const Bytes& clean = CleanFlash();
    StartPanel(kKv40, {"--noise", GetParam().bitErrorRate, "--seed", GetParam().seed});
    const TransferOutcome outcome = view->OnTransfer();
    const Bytes flash = StopPanel();
    const long flips = sim.ReportNumber("noise_flips_in") + sim.ReportNumber("noise_flips_out");
    if (outcome == TransferOutcome::Done) {
        EXPECT_TRUE(flash == clean) << "Ok after " << flips << " flipped bits, but the flash is not what a clean line leaves";
        EXPECT_NE(LogText().find("Ok\r\n"), std::string::npos);
        return;
    }
    ASSERT_EQ(outcome, TransferOutcome::Failed);
    EXPECT_GT(flips, 0) << "a clean line does not fail";
    EXPECT_FALSE(Shown().empty());
    EXPECT_NE(LogText().find(Shown() + "\r\n"), std::string::npos) << LogText();
    EXPECT_TRUE(LastLineIsRedBold(kTransferAborted)) << LogText();
    EXPECT_EQ(LogText().find("Ok\r\n"), std::string::npos) << LogText();
    EXPECT_FALSE(ThePort().IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Rates, NoisyLineTest,
    ::testing::Values(NoiseCase{"OneIn100000", "1e-5", "14"}, NoiseCase{"OneInAMillion", "1e-6", "14"},
                      NoiseCase{"OneInAMillionOtherSeed", "1e-6", "15"},
                      NoiseCase{"OneInAMillionThirdSeed", "1e-6", "16"},
                      NoiseCase{"OneInTenMillion", "1e-7", "14"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick::testing
