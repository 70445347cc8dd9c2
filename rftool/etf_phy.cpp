// ETF requests of the PHY, output power, receive and transmit groups.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "etf_api.h"
#include "etf_forms.h"

namespace {

// Hands rc to etf_report_result under the given name and returns it unchanged, so a function can
// report and return in one statement. ctx may be null here, because NEED_CTX reports a missing
// context this way. A function built on another ETF function reports a second time, under its own
// name.
int reported(EtfContext *ctx, int rc, const char *name) {
    etf_report_result(ctx, rc, name);
    return rc;
}

// Expands to a return from the enclosing function, so it needs a parameter called ctx and an int
// result. It must come before the first use of ctx; the do/while makes it a single statement that
// takes a semicolon.
#define NEED_CTX(name)                                            \
    do {                                                          \
        if (ctx == nullptr) return reported(nullptr, ETF_ERR_NO_CONTEXT, name); \
    } while (0)

// Makes the null check for callers that go straight to it. Their range checks read "ctx != nullptr
// && ..." for that reason: with a null context and a bad argument the check is passed over, and
// ETF_ERR_NO_CONTEXT is reported here instead of ETF_ERR_INVALID_ARG.
int set1(EtfContext *ctx, uint16_t id, uint32_t p1, const char *name) {
    NEED_CTX(name);
    return reported(ctx, etf_form_set(ctx, id, &p1, 1), name);
}

int set2(EtfContext *ctx, uint16_t id, uint32_t p1, uint32_t p2, const char *name) {
    NEED_CTX(name);
    // etf_form_set takes its parameters as an array, so p1 becomes the first word after the 8-byte
    // head and p2 the second, a request of 16 bytes.
    uint32_t p[2] = {p1, p2};
    return reported(ctx, etf_form_set(ctx, id, p, 2), name);
}

int invalid(EtfContext *ctx, const char *name) { return reported(ctx, ETF_ERR_INVALID_ARG, name); }

// Read-modify-write of a MIB word.
int mib_update(EtfContext *ctx, uint32_t offset, uint32_t mask, uint32_t bits, const char *name) {
    NEED_CTX(name);
    uint32_t v = 0;
    int rc = ETF_GetMib(ctx, offset, &v);
    // A failed read must stop here: v would still be 0, and writing it back would wipe the
    // neighbouring fields of the word.
    if (rc != 0) return reported(ctx, rc, name);
    // Bits outside mask are kept from the old word, and stray ones in bits are dropped. With v =
    // 0x1C05, mask = 0xF and bits = 9 the word becomes 0x1C09.
    v = (v & ~mask) | (bits & mask);
    return reported(ctx, ETF_SetMib(ctx, offset, v), name);
}

// A MIB bit field, or the read's non-zero result (reported).
int mib_field(EtfContext *ctx, uint32_t offset, unsigned shift, uint32_t mask, const char *name) {
    NEED_CTX(name);
    uint32_t v = 0;
    int rc = ETF_GetMib(ctx, offset, &v);
    if (rc != 0) return reported(ctx, rc, name);
    // The field itself is the return value and success is not reported. With v = 0x2C00, shift 10
    // and mask 7, the shift gives 11 and the mask leaves 3.
    return (int)((v >> shift) & mask);
}

// Converts to signed sixteenths of a dB, cutting towards zero: 12.34 gives 197.44 and so 197,
// while -3.3 gives -52. The callers first limit dbm to -100..30, which keeps the result within
// -1600..480 and inside int16_t.
int16_t dbm_to_word(float dbm) { return (int16_t)(dbm * 16.0f); }

double nearest(double x) { return floor(x + 0.5); }

// A null out means the caller does not want that value. Nothing here looks at the request's
// result, so callers that skip that check depend on a zeroed confirm buffer for defined output.
void put_out(uint32_t *out, const uint8_t *cnf, unsigned off) {
    if (out != nullptr) *out = hi_get_u32(cnf, off);
}

// Bytes ahead of the data in a payload request: the 8-byte head, the packet id at 8, the chunk
// length at 12 and the chunk offset at 14.
const uint32_t kPayloadHdr = 16;

}  // namespace

// ---- PHY and modem ----

int ETF_SetChanBandwidth(EtfContext *ctx, uint32_t bandwidth) {
    if (ctx != nullptr && bandwidth > 2) return invalid(ctx, "ETF_SetChanBandwidth");
    return set1(ctx, 0x2A5, bandwidth, "ETF_SetChanBandwidth");
}

int ETF_SetSubChannel(EtfContext *ctx, uint32_t subchannel) {
    if (ctx != nullptr && subchannel > 1) return invalid(ctx, "ETF_SetSubChannel");
    return set1(ctx, 0x2B9, subchannel, "ETF_SetSubChannel");
}

int ETF_SetChannel(EtfContext *ctx, uint32_t channel_word) {
    // Bits above the low 16 are dropped without an error, so 0x1000A is sent as 0x000A.
    return set1(ctx, 0x2F5, channel_word & 0xFFFF, "ETF_SetChannel");
}

int ETF_SetBand(EtfContext *ctx, uint32_t band) {
    NEED_CTX("ETF_SetBand");
    // No request goes out and success is not possible: 0 and 1 are known values but unsupported,
    // and larger ones are invalid.
    return reported(ctx, band <= 1 ? ETF_ERR_NOT_SUPPORTED : ETF_ERR_INVALID_ARG, "ETF_SetBand");
}

int ETF_SetModem(EtfContext *ctx, uint32_t modem) {
    (void)modem;
    NEED_CTX("ETF_SetModem");
    return reported(ctx, ETF_ERR_NOT_SUPPORTED, "ETF_SetModem");
}

int ETF_SetRFGain(EtfContext *ctx, uint32_t gain) {
    (void)gain;
    NEED_CTX("ETF_SetRFGain");
    return reported(ctx, ETF_ERR_NOT_SUPPORTED, "ETF_SetRFGain");
}

int ETF_EnablePhy(EtfContext *ctx, uint32_t enable) {
    puts("ETF_EnablePhy!");
    if (ctx != nullptr && enable > 1) return invalid(ctx, "ETF_EnablePhy");
    return set1(ctx, 0x66, enable, "ETF_EnablePhy");
}

int ETF_ResetPhy(EtfContext *ctx, uint32_t a, uint32_t b) {
    if (ctx != nullptr && (a > 1 || b > 1)) return invalid(ctx, "ETF_ResetPhy");
    return set2(ctx, 0x2B4, a, b, "ETF_ResetPhy");
}

int ETF_SetPhyMode(EtfContext *ctx, uint32_t mode) {
    if (ctx != nullptr && mode > 3) return invalid(ctx, "ETF_SetPhyMode");
    return set1(ctx, 0x2B6, mode, "ETF_SetPhyMode");
}

int ETF_ControlCal(EtfContext *ctx, uint32_t value) {
    // The range check looks at the low byte, while the whole word is sent.
    if (ctx != nullptr && (value & 0xFF) > 1) return invalid(ctx, "ETF_ControlCal");
    return set1(ctx, 0x2B7, value, "ETF_ControlCal");
}

int ETF_EnableModem(EtfContext *ctx, uint32_t value) {
    if (ctx != nullptr && value > 3) return invalid(ctx, "ETF_EnableModem");
    return set1(ctx, 0x2C1, value, "ETF_EnableModem");
}

int ETF_SetPhyOpState(EtfContext *ctx, uint32_t state) {
    if (ctx != nullptr && (state < 1 || state > 4)) return ETF_ERR_INVALID_ARG;
    return set1(ctx, 0x2B2, state, "ETF_SetPhyOpState");
}

int ETF_ResetRFIP(EtfContext *ctx) {
    NEED_CTX("ETF_ResetRFIP");
    return reported(ctx, etf_form_plain(ctx, 0x2AD), "ETF_ResetRFIP");
}

int ETF_CalibrateTransmitter(EtfContext *ctx, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4, uint32_t *word,
                             uint8_t *block256) {
    NEED_CTX("ETF_CalibrateTransmitter");
    // The 8-byte head followed by the four parameter words at 8, 12, 16 and 20.
    uint8_t req[24];
    hi_msg_init(req, sizeof(req), 0x2E6);
    hi_put_u32(req, 8, p1);
    hi_put_u32(req, 12, p2);
    hi_put_u32(req, 16, p3);
    hi_put_u32(req, 20, p4);
    // 268 is the 8-byte head, one word at 8 and the 256-byte block at 12.
    std::vector<uint8_t> cnf(268, 0);
    // Whenever a confirm came back the calibration counts as done; its status is not examined.
    int rc = Adapter_Request(ctx, req, cnf.data(), (uint32_t)cnf.size());
    // On a failed request neither output is touched. A non-null block256 must have room for 256
    // bytes.
    if (rc == 0) {
        put_out(word, cnf.data(), 8);
        if (block256 != nullptr) memcpy(block256, cnf.data() + 12, 256);
    }
    return reported(ctx, rc, "ETF_CalibrateTransmitter");
}

int ETF_CalibrateReceiver(EtfContext *ctx, uint32_t a, uint32_t b) {
    if (ctx != nullptr && ((a & 0xFF) > 1 || (b & 0xFF) > 1)) return invalid(ctx, "ETF_CalibrateReceiver");
    return set2(ctx, 0x2AC, a, b, "ETF_CalibrateReceiver");
}

int ETF_PHY_RX_SetIQImbTracking(EtfContext *ctx, uint32_t value) {
    // Cut to the low byte rather than range checked, so 0x101 is sent as 1.
    return set1(ctx, 0x2EE, value & 0xFF, "ETF_PHY_RX_SetIQImbTracking");
}

int ETF_PHY_RF_SetRxIQOffTracking(EtfContext *ctx, uint32_t value) {
    return set1(ctx, 0x2EF, value & 0xFF, "ETF_PHY_RF_SetRxIQOffTracking");
}

int ETF_PHY_MOD_ResetNoiseLevelEstimator(EtfContext *ctx) {
    NEED_CTX("ETF_PHY_MOD_ResetNoiseLevelEstimator");
    return reported(ctx, etf_form_plain(ctx, 0x2CA), "ETF_PHY_MOD_ResetNoiseLevelEstimator");
}

int ETF_PHY_MOD_GetRSSI(EtfContext *ctx, double *rssi) {
    NEED_CTX("ETF_PHY_MOD_GetRSSI");
    if (rssi == nullptr) return invalid(ctx, "ETF_PHY_MOD_GetRSSI");
    uint32_t v = 0;
    int rc = etf_form_query(ctx, 0x2CB, nullptr, 0, &v);
    if (rc == 0) {
        // The top four bits tell the format. With 1, the low 22 bits are a linear fraction of
        // 2^22, turned into decibels: 0x10200000 holds 0x200000, which is 0.5 and gives about
        // -3.01. A zero fraction gives minus infinity. With 0, the value is handled by the branch
        // below. For 2 to 15 *rssi keeps its old value although the result is 0, so the caller
        // should set it beforehand.
        if ((v >> 28) == 1) {
            *rssi = 10.0 * log10((double)(v & 0x3FFFFF) * pow(2.0, -22));
        } else if (v < 0x10000000u) {
            // Ten-bit two's complement in quarter steps. For 0x3F0 the low bits are 1008, bit 9 is
            // set, so 1008 - 1024 = -16, and *rssi becomes -4.0.
            int32_t s = (int32_t)(v & 0x3FF);
            if (s & 0x200) s -= 0x400;
            *rssi = s * 0.25;
        }
    }
    return reported(ctx, rc, "ETF_PHY_MOD_GetRSSI");
}

int ETF_GetPhyVersionInHex(EtfContext *ctx, uint32_t *version) {
    NEED_CTX("ETF_GetPhyVersionInHex");
    if (version == nullptr) return invalid(ctx, "ETF_GetPhyVersionInHex");
    // The request is the one-parameter query form, so a parameter word has to be sent; it is 0.
    uint32_t zero = 0;
    return reported(ctx, etf_form_query(ctx, 0x2B5, &zero, 1, version), "ETF_GetPhyVersionInHex");
}

int ETF_GetPhyVersion(EtfContext *ctx, uint8_t *major, uint8_t *minor, uint16_t *build) {
    NEED_CTX("ETF_GetPhyVersion");
    if (major == nullptr || minor == nullptr) return invalid(ctx, "ETF_GetPhyVersion");
    uint32_t v = 0;
    // ETF_GetPhyVersionInHex reports under its own name first, so one call here leads to two
    // reports.
    int rc = ETF_GetPhyVersionInHex(ctx, &v);
    if (rc == 0) {
        *major = (uint8_t)(v >> 24);
        *minor = (uint8_t)(v >> 16);
        // The word holds major in the top byte, minor in the next and build in the low half:
        // 0x03120045 gives 3, 18 and 69. build may be null, unlike the other two.
        if (build != nullptr) *build = (uint16_t)v;
    }
    return reported(ctx, rc, "ETF_GetPhyVersion");
}

int ETF_GetADCCorrectionParameters(EtfContext *ctx, double *a, uint32_t *b) {
    NEED_CTX("ETF_GetADCCorrectionParameters");
    uint8_t req[16];
    hi_msg_init(req, sizeof(req), 0x2B8);
    // Zeroed because the outputs below are written whatever rc says; if no confirm arrives they
    // become 0. The result must be checked before the values are used.
    uint8_t cnf[16] = {0};
    int rc = etf_request_status(ctx, req, cnf, sizeof(cnf));
    // The word counts thousandths, so 1250 becomes 1.25.
    if (a != nullptr) *a = hi_get_u32(cnf, 8) / 1000.0;
    put_out(b, cnf, 12);
    return reported(ctx, rc, "ETF_GetADCCorrectionParameters");
}

int ETF_SetPulsedToneGen(EtfContext *ctx, uint32_t mode, double freq1_hz, double amp1_db, double freq2_hz,
                         double amp2_db, uint32_t frame_len, uint32_t delay) {
    printf("ETF_SetPulsedToneGen:eTMode=%d\ndFreq_hz=%lf\ndAmp_db=%lf\ndFreq2_hz=%lf\ndAmp2_db=%lf\nframeLen=%d\n"
           "delay=%d\n",
           (int)mode, freq1_hz, amp1_db, freq2_hz, amp2_db, (int)frame_len, (int)delay);
    NEED_CTX("ETF_SetPulsedToneGen");
    // Frequencies in steps of 40 MHz / 128 (312.5 kHz), amplitudes in steps of 0.25 dB.
    int32_t n1 = (int32_t)nearest(freq1_hz / 40000000.0 * 128.0);
    // One step is 312.5 kHz, so 5 MHz gives 16 and 10 MHz gives 32. Negative frequencies give
    // negative step counts.
    int32_t n2 = (int32_t)nearest(freq2_hz / 40000000.0 * 128.0);
    // Out-of-range amplitudes are pulled to the nearest limit, not refused. The limits become -8
    // and 7 in quarter-dB steps.
    amp1_db = amp1_db < -2.0 ? -2.0 : (amp1_db > 1.75 ? 1.75 : amp1_db);
    amp2_db = amp2_db < -2.0 ? -2.0 : (amp2_db > 1.75 ? 1.75 : amp2_db);
    int32_t m1 = (int32_t)nearest(amp1_db / 0.25);
    int32_t m2 = (int32_t)nearest(amp2_db / 0.25);
    // The length shares its word with the four mode bits, so it has 28 bits. Without this limit
    // the shift by 4 would lose its top bits and send a much shorter length.
    if (frame_len > 0x0FFFFFFFu) frame_len = 0x0FFFFFFFu;
    // Mode 1 with frame_len 100 packs to 0x641. Each step count is sent less one in seven bits: 16
    // and 32 become 15 and 31, packed as 0x001F000F, and 0 Hz becomes 127. Amplitudes go out as
    // signed bytes, so -1.5 dB is -6, sent as 0xFA.
    uint32_t p[4] = {(mode & 0xF) | (frame_len << 4),
                     ((uint32_t)(n1 - 1) & 0x7F) | (((uint32_t)(n2 - 1) & 0x7F) << 16),
                     ((uint32_t)m1 & 0xFF) | (((uint32_t)m2 & 0xFF) << 16), delay};
    return reported(ctx, etf_form_set(ctx, 0x2E3, p, 4), "ETF_SetPulsedToneGen");
}

int ETF_SetPulsedToneGenEx(EtfContext *ctx, uint32_t mode, double freq1_hz, double amp1_db, double freq2_hz,
                           double amp2_db, uint32_t frame_len, uint32_t delay) {
    // Forwards the arguments unchanged, so results are reported under the name
    // ETF_SetPulsedToneGen.
    return ETF_SetPulsedToneGen(ctx, mode, freq1_hz, amp1_db, freq2_hz, amp2_db, frame_len, delay);
}

// ---- Output power ----

int ETF_SetOpPwr_Raw(EtfContext *ctx, uint32_t a, uint32_t b, int8_t index) {
    NEED_CTX("ETF_SetOpPwr_Raw");
    if (a >= 1024 || b >= 1024 || index > 15) return invalid(ctx, "ETF_SetOpPwr_Raw");
    // The cast through int32_t extends the sign, so an index of -1 is sent as 0xFFFFFFFF. The
    // check above limits index from above only.
    uint32_t p[3] = {a, b, (uint32_t)(int32_t)index};
    return reported(ctx, etf_form_set(ctx, 0x2F8, p, 3), "ETF_SetOpPwr_Raw");
}

int ETF_SetOpPwrAuto_Raw(EtfContext *ctx, uint32_t a, uint32_t b) {
    if (ctx != nullptr && (a >= 1024 || b >= 1024)) return invalid(ctx, "ETF_SetOpPwrAuto_Raw");
    return set2(ctx, 0x2F6, a, b, "ETF_SetOpPwrAuto_Raw");
}

int ETF_GetOpPwr_Raw(EtfContext *ctx, int8_t index, uint32_t *a, uint32_t *b) {
    NEED_CTX("ETF_GetOpPwr_Raw");
    if (index >= 16) return invalid(ctx, "ETF_GetOpPwr_Raw");
    // Either pointer is handed on as given; the index is sign-extended as in ETF_SetOpPwr_Raw.
    return reported(ctx, etf_form_query_pair(ctx, 0x2FE, (uint32_t)(int32_t)index, a, b), "ETF_GetOpPwr_Raw");
}

int ETF_SetOpPwr_Dbm(EtfContext *ctx, float dbm, uint32_t index) {
    NEED_CTX("ETF_SetOpPwr_Dbm");
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    // The test dbm < -100 || dbm > 30 would let it through to the integer cast.
    if (!(dbm >= -100.0f && dbm <= 30.0f) || index >= 16) return invalid(ctx, "ETF_SetOpPwr_Dbm");
    // The step through uint16_t keeps the upper half of the word zero for negative powers: 20.5
    // becomes 328, or 0x0148, and -10.25 becomes -164, sent as 0x0000FF5C.
    uint32_t p[2] = {(uint32_t)(uint16_t)dbm_to_word(dbm), index};
    return reported(ctx, etf_form_set(ctx, 0x2F9, p, 2), "ETF_SetOpPwr_Dbm");
}

int ETF_SetOpPwrAuto_Dbm(EtfContext *ctx, float dbm) {
    NEED_CTX("ETF_SetOpPwrAuto_Dbm");
    if (!(dbm >= -100.0f && dbm <= 30.0f)) return invalid(ctx, "ETF_SetOpPwrAuto_Dbm");
    uint32_t p = (uint32_t)(uint16_t)dbm_to_word(dbm);
    return reported(ctx, etf_form_set(ctx, 0x2FF, &p, 1), "ETF_SetOpPwrAuto_Dbm");
}

int ETF_GetOpPwr_Dbm(EtfContext *ctx, uint32_t index, double *dbm) {
    NEED_CTX("ETF_GetOpPwr_Dbm");
    if (index >= 16) return invalid(ctx, "ETF_GetOpPwr_Dbm");
    uint32_t v = 0;
    int rc = etf_form_query(ctx, 0x2FD, &index, 1, &v);
    // Reverses the conversion in dbm_to_word. The low 16 bits must be read as signed before
    // dividing: 0xFF5C is -164 and gives -10.25, where an unsigned reading would give 4085.75.
    if (rc == 0 && dbm != nullptr) *dbm = (int16_t)(uint16_t)v / 16.0;
    return reported(ctx, rc, "ETF_GetOpPwr_Dbm");
}

int ETF_SetTxPwrCtrlLoop(EtfContext *ctx, uint32_t a, uint32_t b) {
    if (ctx != nullptr && ((a & 0xFF) > 1 || (b & 0xFF) > 1)) return invalid(ctx, "ETF_SetTxPwrCtrlLoop");
    return set2(ctx, 0x2FA, a, b, "ETF_SetTxPwrCtrlLoop");
}

int ETF_ArmPowerMeasurment(EtfContext *ctx, int8_t value) {
    if (ctx != nullptr && value >= 15) return invalid(ctx, "ETF_ArmPowerMeasurment");
    // A negative value passes the check and is sign-extended to 32 bits, as with the power index.
    return set1(ctx, 0x2FC, (uint32_t)(int32_t)value, "ETF_ArmPowerMeasurment");
}

int ETF_GetRawPADetReading(EtfContext *ctx, uint32_t *o1, uint32_t *o2, uint32_t *o3, uint32_t *o4, uint32_t *o5,
                           uint16_t *o6, uint32_t *o7) {
    NEED_CTX("ETF_GetRawPADetReading");
    // This setting picks the message layout. The short form is the 8-byte head and five words, 28
    // bytes; the long form adds a 16-bit value at 28 and a word at 32, 36 bytes.
    const bool a10 = g_cli_param.fw_a10 != 0;
    const uint32_t size = a10 ? 36 : 28;
    // One zeroed block holds the request in its first half and the confirm in its second, so a
    // single free releases both. The zeroes are what the outputs receive if no confirm arrives.
    uint8_t *buf = (uint8_t *)calloc(1, 2 * size);
    if (buf == nullptr) {
        puts(a10 ? "P_ReqCnf_7 allocation failed" : "P_ReqCnf_5 allocation failed");
        // This path returns -1 directly, without passing through reported.
        return -1;
    }
    uint8_t *req = buf, *cnf = buf + size;
    hi_msg_init(req, (uint16_t)size, 0x2FB);
    int rc = etf_request_status(ctx, req, cnf, size);
    put_out(o1, cnf, 8);
    put_out(o2, cnf, 12);
    put_out(o3, cnf, 16);
    put_out(o4, cnf, 20);
    put_out(o5, cnf, 24);
    // In the short form the confirm ends at byte 28, which is also the end of the block, so
    // reading these fields would run past it. o6 and o7 are then left unwritten, even when they
    // are not null.
    if (a10) {
        if (o6 != nullptr) *o6 = hi_get_u16(cnf, 28);
        put_out(o7, cnf, 32);
    }
    free(buf);
    return reported(ctx, rc, "ETF_GetRawPADetReading");
}

int ETF_GetTxAgcStatus(EtfContext *ctx, uint32_t *o1, uint32_t *o2, uint8_t *o3, uint32_t *o4, uint32_t *o5,
                       uint8_t *o6, uint8_t *o7) {
    NEED_CTX("ETF_GetTxAgcStatus");
    uint8_t req[36];
    hi_msg_init(req, sizeof(req), 0x2F4);
    // Zeroed since the outputs are filled in even after a failed request.
    uint8_t cnf[36] = {0};
    int rc = etf_request_status(ctx, req, cnf, sizeof(cnf));
    put_out(o1, cnf, 8);
    put_out(o2, cnf, 12);
    // The three byte-sized values each start a four-byte slot, which is why the next field is at
    // 20 and not at 17.
    if (o3 != nullptr) *o3 = cnf[16];
    put_out(o4, cnf, 20);
    put_out(o5, cnf, 24);
    if (o6 != nullptr) *o6 = cnf[28];
    if (o7 != nullptr) *o7 = cnf[32];
    return reported(ctx, rc, "ETF_GetTxAgcStatus");
}

// ---- Receive ----

int ETF_EnableRxFilterChecking(EtfContext *ctx, uint32_t value) {
    return set1(ctx, 0x4A, value, "ETF_EnableRxFilterChecking");
}

int ETF_RxFilterStoreFramesOfType(EtfContext *ctx, uint32_t value) {
    return set1(ctx, 0x79, value, "ETF_RxFilterStoreFramesOfType");
}

int ETF_SetRxAckDelay(EtfContext *ctx, uint32_t value) {
    if (ctx != nullptr && value >= 1024) return invalid(ctx, "ETF_SetRxAckDelay");
    return set1(ctx, 0x48, value, "ETF_SetRxAckDelay");
}

int ETF_SetRxNav(EtfContext *ctx, uint32_t value) {
    if (ctx != nullptr && value >= 1024) return invalid(ctx, "ETF_SetRxNav");
    return set1(ctx, 0x28, value, "ETF_SetRxNav");
}

int ETF_SetRxNavType(EtfContext *ctx, uint32_t value) {
    if (ctx != nullptr && value > 3) return invalid(ctx, "ETF_SetRxNavType");
    return set1(ctx, 0x29, value, "ETF_SetRxNavType");
}

int ETF_RxSetMonitorMode(EtfContext *ctx, uint32_t a, uint32_t b, uint32_t c) {
    if (ctx != nullptr && (a > 21846 || b > 7 || c > 1)) return invalid(ctx, "ETF_RxSetMonitorMode");
    // b takes bits 0 to 2, c bit 4 and a the upper half; the limits above keep them from
    // overlapping. With a = 100, b = 5 and c = 1 the word is 0x640015.
    return set1(ctx, 0x7C, (a << 16) | (c << 4) | b, "ETF_RxSetMonitorMode");
}

int ETF_Configure_RxCapturePhyStats(EtfContext *ctx, uint32_t value) {
    if (ctx != nullptr && value > 2) return invalid(ctx, "ETF_Configure_RxCapturePhyStats");
    return set1(ctx, 0x7B, value, "ETF_Configure_RxCapturePhyStats");
}

int ETF_ReceivePackets_Extended(EtfContext *ctx, uint32_t command, uint32_t *o1, uint32_t *o2, uint32_t *o3,
                                uint32_t *o4) {
    NEED_CTX("ETF_ReceivePackets_Extended");
    uint8_t req[24];
    hi_msg_init(req, sizeof(req), 0x4B);
    hi_put_u32(req, 8, command);
    uint8_t cnf[24] = {0};
    int rc = etf_request_status(ctx, req, cnf, sizeof(cnf));
    put_out(o1, cnf, 8);
    put_out(o2, cnf, 12);
    put_out(o3, cnf, 16);
    put_out(o4, cnf, 20);
    // Starting reception makes the frame word kept by ETF_GetRxFrame_Extended stale, so
    // ETF_GetRxFrameRssi refuses until another frame is fetched. The flag is cleared even if the
    // start request failed.
    if (command == 1) ctx->rx_frame_valid = 0;
    return reported(ctx, rc, "ETF_ReceivePackets_Extended");
}

int ETF_ReceivePackets(EtfContext *ctx, uint32_t command, uint32_t *total, uint32_t *errors, uint32_t *crc_errors) {
    // The fourth counter is dropped by passing null. Reports carry the name of the extended
    // function.
    return ETF_ReceivePackets_Extended(ctx, command, total, errors, crc_errors, nullptr);
}

// Command 1 starts and command 2, used by ETF_ReceivePackets_Stop, stops. The counters in the
// start confirm are ignored.
int ETF_ReceivePackets_Start(EtfContext *ctx) { return ETF_ReceivePackets(ctx, 1, nullptr, nullptr, nullptr); }

int ETF_ReceivePackets_Stop(EtfContext *ctx, uint32_t *total, uint32_t *errors, uint32_t *crc_errors) {
    return ETF_ReceivePackets(ctx, 2, total, errors, crc_errors);
}

int ETF_GetRxStatus(EtfContext *ctx, uint32_t *o1, uint16_t *o2, uint8_t *o3, uint32_t *o4, uint32_t *o5,
                    uint32_t *o6, uint32_t *o7) {
    NEED_CTX("ETF_GetRxStatus");
    // The request is just the 8-byte head while the confirm has 32 bytes, so the two buffers
    // differ in size.
    uint8_t req[8];
    hi_msg_init(req, sizeof(req), 0x64);
    uint8_t cnf[32] = {0};
    int rc = etf_request_status(ctx, req, cnf, sizeof(cnf));
    put_out(o1, cnf, 8);
    // Offsets 12 to 15 hold a 16-bit value and then a byte at 14; the words continue at 16.
    if (o2 != nullptr) *o2 = hi_get_u16(cnf, 12);
    if (o3 != nullptr) *o3 = cnf[14];
    put_out(o4, cnf, 16);
    put_out(o5, cnf, 20);
    put_out(o6, cnf, 24);
    put_out(o7, cnf, 28);
    return reported(ctx, rc, "ETF_GetRxStatus");
}

int ETF_GetRxStatistics_Extended(EtfContext *ctx, uint32_t *o1, uint32_t *o2, uint32_t *o3, uint32_t *o4) {
    NEED_CTX("ETF_GetRxStatistics_Extended");
    uint8_t req[24];
    hi_msg_init(req, sizeof(req), 0x34);
    uint8_t cnf[24] = {0};
    int rc = etf_request_status(ctx, req, cnf, sizeof(cnf));
    put_out(o1, cnf, 8);
    put_out(o2, cnf, 12);
    put_out(o3, cnf, 16);
    put_out(o4, cnf, 20);
    return reported(ctx, rc, "ETF_GetRxStatistics_Extended");
}

int ETF_GetRxStatistics(EtfContext *ctx, uint32_t *o1, uint32_t *o2, uint32_t *o3) {
    return ETF_GetRxStatistics_Extended(ctx, o1, o2, o3, nullptr);
}

int ETF_GetRx(EtfContext *ctx, uint32_t kind, etf_rx_header *header, uint8_t *data, uint32_t *count) {
    NEED_CTX("ETF_GetRx");
    // Accepts three separate bit values, not a mask: 3 is refused.
    if (kind != 1 && kind != 2 && kind != 4) return invalid(ctx, "ETF_GetRx");
    // 20 bytes ahead of the data plus at most 8192 bytes of data.
    const uint32_t cap = 8212;
    uint8_t *cnf = (uint8_t *)calloc(1, cap);
    if (cnf == nullptr) return reported(ctx, ETF_ERR_NO_MEMORY, "ETF_GetRx");
    uint8_t req[8];
    hi_msg_init(req, sizeof(req), 0x4F);
    // The kind goes at offset 4, inside the 8-byte head, where a confirm carries its status. The
    // request therefore needs no parameter words.
    hi_put_u32(req, 4, kind);
    int rc = etf_request_status(ctx, req, cnf, cap);
    if (rc == 0) {
        uint16_t len = hi_msg_len(cnf);
        // The data ends where the confirm does, and never beyond the buffer.
        uint32_t n = len > 20 ? len - 20u : 0u;
        // A confirm length of 120 gives 100 data bytes, and one of 20 or less gives none. The
        // length comes from the message, so this limit keeps the copy inside cnf. header->length
        // still gets the uncut value.
        if (n > cap - 20) n = cap - 20;
        if (header != nullptr) {
            header->length = len;
            header->id = hi_msg_id(cnf);
            header->w8 = hi_get_u32(cnf, 8);
            header->w12 = hi_get_u32(cnf, 12);
            header->w16 = hi_get_u32(cnf, 16);
            header->status = hi_get_u32(cnf, 4);
        }
        // The function is not told how large data is, so the caller must provide room for 8192
        // bytes. *count is output only.
        if (data != nullptr) memcpy(data, cnf + 20, n);
        if (count != nullptr) *count = n;
    }
    free(cnf);
    return reported(ctx, rc, "ETF_GetRx");
}

int ETF_DownloadCSI(EtfContext *ctx, uint32_t kind, uint8_t *out448) {
    NEED_CTX("ETF_DownloadCSI");
    if ((kind != 1 && kind != 2 && kind != 4) || out448 == nullptr) return invalid(ctx, "ETF_DownloadCSI");
    uint8_t req[8];
    hi_msg_init(req, sizeof(req), 0x67);
    hi_put_u32(req, 4, kind);
    // The 8-byte head and the 448 bytes that are copied out after a successful request.
    std::vector<uint8_t> cnf(456, 0);
    int rc = etf_request_status(ctx, req, cnf.data(), (uint32_t)cnf.size());
    if (rc == 0) memcpy(out448, cnf.data() + 8, 448);
    return reported(ctx, rc, "ETF_DownloadCSI");
}

int ETF_GetRxFrame_Extended(EtfContext *ctx, uint8_t *info116, uint8_t *frame1024, uint8_t *extra56) {
    NEED_CTX("ETF_GetRxFrame_Extended");
    if (info116 == nullptr) return invalid(ctx, "ETF_GetRxFrame_Extended");
    uint8_t req[8];
    hi_msg_init(req, sizeof(req), 0x7A);
    // Laid out as the 8-byte head, 116 bytes of info at 8, 1024 frame bytes at 124 and 56 extra
    // bytes at 1148, which end at 1204.
    std::vector<uint8_t> cnf(1204, 0);
    int rc = etf_request_status(ctx, req, cnf.data(), (uint32_t)cnf.size());
    if (rc == 0) {
        memcpy(info116, cnf.data() + 8, 116);
        if (frame1024 != nullptr) memcpy(frame1024, cnf.data() + 124, 1024);
        if (extra56 != nullptr) memcpy(extra56, cnf.data() + 1148, 56);
        // Keeps the first info word for ETF_GetRxFrameRssi, which sends no request of its own.
        // Both fields change on success only, so a failed fetch leaves the previous frame's values
        // in force.
        ctx->last_rx_frame = hi_get_u32(cnf.data(), 8);
        ctx->rx_frame_valid = 1;
    }
    return reported(ctx, rc, "ETF_GetRxFrame_Extended");
}

int ETF_GetRxFrame(EtfContext *ctx, uint8_t *info116, uint8_t *frame1024) {
    return ETF_GetRxFrame_Extended(ctx, info116, frame1024, nullptr);
}

int ETF_GetRxFrameRssi(EtfContext *ctx, float *rssi, float *rcpi) {
    NEED_CTX("ETF_GetRxFrameRssi");
    // Needs an earlier successful ETF_GetRxFrame or ETF_GetRxFrame_Extended, with no receive start
    // since. Otherwise it returns 1 without a report and leaves the outputs alone.
    if (!ctx->rx_frame_valid) return 1;
    uint32_t w = ctx->last_rx_frame;
    // The low byte is signed and the top byte counts half steps up from -110. For w = 0xB40000C4,
    // 0xC4 gives -60, and 0xB4 is 180, so 180 / 2 - 110 = -20.
    if (rssi != nullptr) *rssi = (float)(int8_t)(w & 0xFF);
    if (rcpi != nullptr) *rcpi = (float)(w >> 24) / 2.0f - 110.0f;
    return 0;
}

// ---- Transmit ----

int ETF_SetMode(EtfContext *ctx, uint32_t mode) {
    // MIB word 4 is shared: power level in bits 0 to 3, mode in 10 to 12, bandwidth in 13 and
    // subchannel in 14. Each setter has to go through mib_update, since a plain write would clear
    // the other fields.
    return mib_update(ctx, 4, 0x7u << 10, mode << 10, "ETF_SetMode");
}

int ETF_GetMode(EtfContext *ctx) { return mib_field(ctx, 4, 10, 0x7, "ETF_GetMode"); }

int ETF_SetTxPower(EtfContext *ctx, uint32_t level) {
    if (ctx != nullptr && level >= 16) return invalid(ctx, "ETF_SetTxPower");
    return mib_update(ctx, 4, 0xF, level, "ETF_SetTxPower");
}

int ETF_SetTxBandWidth(EtfContext *ctx, uint32_t bandwidth) {
    // 2 sets the bit and other values clear it. ETF_GetTxBandWidth returns the bit, so it gives 1,
    // not 2, after a set with 2.
    return mib_update(ctx, 4, 1u << 13, bandwidth == 2 ? 1u << 13 : 0, "ETF_SetTxBandWidth");
}

int ETF_GetTxBandWidth(EtfContext *ctx) { return mib_field(ctx, 4, 13, 1, "ETF_GetTxBandWidth"); }

int ETF_SetTxSubChannel(EtfContext *ctx, uint32_t subchannel) {
    // The bit is set for subchannel 0 and cleared for other values. ETF_GetTxSubChannel returns
    // the raw bit, so it reads 1 after 0 was set here.
    return mib_update(ctx, 4, 1u << 14, subchannel == 0 ? 1u << 14 : 0, "ETF_SetTxSubChannel");
}

int ETF_GetTxSubChannel(EtfContext *ctx) { return mib_field(ctx, 4, 14, 1, "ETF_GetTxSubChannel"); }

int ETF_SetTxGuardInterval(EtfContext *ctx, uint32_t gi) {
    return mib_update(ctx, 0, 1u << 6, gi == 1 ? 1u << 6 : 0, "ETF_SetTxGuardInterval");
}

int ETF_SetRate(EtfContext *ctx, uint32_t rate) {
    NEED_CTX("ETF_SetRate");
    return reported(ctx, ETF_SetMib(ctx, 8, rate), "ETF_SetRate");
}

int ETF_SetTxDurationField(EtfContext *ctx, uint32_t value) {
    NEED_CTX("ETF_SetTxDurationField");
    return reported(ctx, ETF_SetMib(ctx, 264, value), "ETF_SetTxDurationField");
}

int ETF_GetFreqOffset(EtfContext *ctx, uint32_t address) {
    uint32_t v = 0;
    // A good read gives 0 to 255, so -1 cannot be mistaken for a value.
    if (ETF_ReadRegister(ctx, address, &v) != 0) return -1;
    return (int)(v & 0xFF);
}

int ETF_SetFreqOffset(EtfContext *ctx, uint32_t mib_offset, uint32_t value) {
    NEED_CTX("ETF_SetFreqOffset");
    // Bit 7 marks a value as too large: 200 is replaced by 127, and the call goes on instead of
    // failing.
    if (value & 0x80) {
        printf("[%s],%d:set the frequency offset is too large,reference value:0~127\n", "ETF_SetFreqOffset", 133);
        value = 127;
    }
    int rc = ETF_SetMib(ctx, mib_offset, value & 0xFF);
    // This read-back is for display. It runs even if the write failed, prints -1 if the read
    // fails, and has no effect on the result.
    printf("Cur freq_offset = %d.\n", ETF_GetFreqOffset(ctx, 0x0AC8015C));
    return reported(ctx, rc, "ETF_SetFreqOffset");
}

int ETF_ReceiveAck(EtfContext *ctx, uint32_t value) {
    if (ctx != nullptr && value > 1) return invalid(ctx, "ETF_ReceiveAck");
    return set1(ctx, 0x43, value, "ETF_ReceiveAck");
}

int ETF_SetTxNav(EtfContext *ctx, uint32_t value) { return set1(ctx, 0x2A, value, "ETF_SetTxNav"); }

int ETF_SetBackoff(EtfContext *ctx, uint32_t value) { return set1(ctx, 0x65, value, "ETF_SetBackoff"); }

int ETF_TxSendSoundingFrame(EtfContext *ctx, uint32_t value) {
    if (ctx != nullptr && value > 1) return invalid(ctx, "ETF_TxSendSoundingFrame");
    return set1(ctx, 0x7E, value, "ETF_TxSendSoundingFrame");
}

int ETF_TxDelayBetweenTwoFrames(EtfContext *ctx, uint32_t value) {
    return set1(ctx, 0x7D, value, "ETF_TxDelayBetweenTwoFrames");
}

int ETF_SelectPacketId(EtfContext *ctx, uint32_t id) {
    if (ctx != nullptr && id >= 4) return invalid(ctx, "ETF_SelectPacketId");
    return set1(ctx, 0x21, id, "ETF_SelectPacketId");
}

int ETF_SetNumberOfTxPkts(EtfContext *ctx, uint32_t count) {
    return set1(ctx, 0x42, count, "ETF_SetNumberOfTxPkts");
}

int ETF_EnableSoundingFrame(EtfContext *ctx, uint32_t value) {
    return set1(ctx, 0x42, value, "ETF_EnableSoundingFrame");
}

int ETF_SetCcaSensitiveTx(EtfContext *ctx, uint32_t value) {
    if (ctx != nullptr && value > 2) return invalid(ctx, "ETF_SetCcaSensitiveTx");
    return set1(ctx, 0x7F, value, "ETF_SetCcaSensitiveTx");
}

int ETF_DefinePacketPayload(EtfContext *ctx, uint32_t packet_id, const uint8_t *data, uint32_t length) {
    NEED_CTX("ETF_DefinePacketPayload");
    // A null data pointer is accepted when length is 0. The limit of 8192 also keeps chunk lengths
    // and offsets within their 16-bit fields.
    if (packet_id > 3 || length > 8192 || (length > 0 && data == nullptr)) {
        return invalid(ctx, "ETF_DefinePacketPayload");
    }
    uint32_t buf_size = ctx->input_buffer_size;
    // The buffer must hold more than the header; with room at 0 the loop below would send empty
    // chunks and not advance.
    if (buf_size <= kPayloadHdr) return reported(ctx, ETF_ERR_NO_MEMORY, "ETF_DefinePacketPayload");
    uint8_t *req = (uint8_t *)malloc(buf_size);
    if (req == nullptr) return reported(ctx, ETF_ERR_NO_MEMORY, "ETF_DefinePacketPayload");
    const uint32_t room = buf_size - kPayloadHdr;
    int rc = 0;
    uint32_t done = 0;
    // Sends the payload in pieces that fit the input buffer. With a buffer of 1016 bytes room is
    // 1000, so 2500 bytes go out as 1000, 1000 and 500 at offsets 0, 1000 and 2000. The test comes
    // last so that an empty payload still sends one request. A failed chunk ends the loop, and
    // those already accepted are not undone.
    do {
        uint32_t n = length - done < room ? length - done : room;
        hi_msg_init(req, (uint16_t)(n + kPayloadHdr), 0x22);
        hi_put_u32(req, 8, packet_id);
        hi_put_u16(req, 12, (uint16_t)n);
        hi_put_u16(req, 14, (uint16_t)done);
        // The guard keeps a null data pointer, allowed for an empty payload, away from memcpy.
        if (n > 0) memcpy(req + kPayloadHdr, data + done, n);
        uint8_t cnf[20] = {0};
        rc = etf_request_status(ctx, req, cnf, sizeof(cnf));
        done += n;
    } while (rc == 0 && done < length);
    free(req);
    return reported(ctx, rc, "ETF_DefinePacketPayload");
}

int ETF_DefinePacketId(EtfContext *ctx, uint32_t packet_id, const char *file) {
    NEED_CTX("ETF_DefinePacketId");
    uint32_t size = 0;
    uint8_t *text = etf_read_file(ctx, file, &size);
    if (text == nullptr) return reported(ctx, ETF_ERR_FILE, "ETF_DefinePacketId");
    etf_strip_comments((char *)text, &size);
    // Two hex digits make a byte, so half the text length is enough room; the extra one keeps the
    // vector from being empty for an empty text.
    std::vector<uint8_t> bytes(size / 2 + 1);
    uint32_t count = 0;
    int prc = etf_parse_hex_bytes((const char *)text, size, bytes.data(), (uint32_t)bytes.size(), &count);
    // Freed before the parse result is tested so that both paths release the file text. The parsed
    // bytes live in the vector.
    free(text);
    if (prc != 0) return reported(ctx, ETF_ERR_FILE, "ETF_DefinePacketId");
    return reported(ctx, ETF_DefinePacketPayload(ctx, packet_id, bytes.data(), count), "ETF_DefinePacketId");
}

int ETF_TransmitPRBS(EtfContext *ctx, uint32_t command, uint32_t length, uint32_t seed, uint32_t *txed,
                     uint32_t *acked) {
    NEED_CTX("ETF_TransmitPRBS");
    uint8_t req[28];
    hi_msg_init(req, sizeof(req), 0x46);
    // The command sits at offset 4 in the head, with the length, cut to 16 bits, and the seed
    // after it.
    hi_put_u32(req, 4, command);
    hi_put_u32(req, 8, length & 0xFFFF);
    hi_put_u32(req, 12, seed);
    uint8_t cnf[28] = {0};
    // Calls Adapter_Request directly, so rc tells whether the request itself worked. A non-zero
    // word at 24 in the confirm leads to a printed warning and leaves rc at 0.
    int rc = Adapter_Request(ctx, req, cnf, sizeof(cnf));
    if (rc == 0) {
        put_out(txed, cnf, 16);
        put_out(acked, cnf, 20);
        printf("txed=%d, acked=%d\n", (int)hi_get_u32(cnf, 16), (int)hi_get_u32(cnf, 20));
        if (hi_get_u32(cnf, 24) != 0) puts("[WARN]Invalid operation.");
    }
    return reported(ctx, rc, "ETF_TransmitPRBS");
}

int ETF_TransmitPackets(EtfContext *ctx, uint32_t command, uint32_t *txed, uint32_t *acked) {
    // Same request with length and seed 0. Callers choose the PRBS variant through the command
    // instead.
    return ETF_TransmitPRBS(ctx, command, 0, 0, txed, acked);
}

int ETF_TransmitPackets_Comprehensive(EtfContext *ctx, uint32_t command, uint32_t count, uint32_t rate,
                                      uint32_t mode, uint32_t bandwidth, uint32_t power, uint32_t delay,
                                      const uint8_t *payload, uint32_t length, uint32_t sounding, uint32_t ack,
                                      uint32_t phy, uint32_t prbs) {
    NEED_CTX("ETF_TransmitPackets_Comprehensive");
    int rc = 0;
    // Commands 1 and 2 set up the transmission first, while 3 goes straight to the transmit
    // request with the settings already in place. The chain stops at the first failure; settings
    // made before it stay changed, and nothing is transmitted.
    if (command == 1 || command == 2) {
        rc = ETF_SetNumberOfTxPkts(ctx, count);
        if (rc == 0) rc = ETF_SetMode(ctx, mode);
        if (rc == 0) rc = ETF_SetRate(ctx, rate);
        if (rc == 0) rc = ETF_SetChanBandwidth(ctx, bandwidth);
        if (rc == 0) rc = ETF_SetSubChannel(ctx, 0);
        if (rc == 0) rc = ETF_SetTxPower(ctx, power);
        // The payload is stored under packet id 0, which is then selected, so whatever was stored
        // under that id is replaced.
        if (rc == 0) rc = ETF_DefinePacketPayload(ctx, 0, payload, length);
        if (rc == 0) rc = ETF_SelectPacketId(ctx, 0);
        if (rc == 0) rc = ETF_ReceiveAck(ctx, ack);
        if (rc == 0) rc = ETF_EnablePhy(ctx, phy);
        if (rc == 0) rc = ETF_TxSendSoundingFrame(ctx, sounding);
        if (rc == 0) rc = ETF_TxDelayBetweenTwoFrames(ctx, delay);
    } else if (command != 3) {
        rc = ETF_ERR_INVALID_ARG;
    }
    if (rc == 0) {
        uint32_t txed = 0;
        if (prbs) {
            // Bit 2 marks the PRBS variant, turning commands 1, 2 and 3 into 5, 6 and 7. Adding 1
            // keeps the seed from being 0, and casting first avoids signed overflow if rand()
            // returns the largest int.
            rc = ETF_TransmitPRBS(ctx, command | 4, length + 5, (uint32_t)rand() + 1, &txed, nullptr);
        } else {
            rc = ETF_TransmitPackets(ctx, command, &txed, nullptr);
        }
        // Only command 1 is held to the count: 98 sent out of 100 asked gives ETF_ERR_TX_COUNT
        // even though the request worked.
        if (rc == 0 && command == 1 && txed != count) rc = ETF_ERR_TX_COUNT;
    }
    return reported(ctx, rc, "ETF_TransmitPackets_Comprehensive");
}

int ETF_GetTxStatistics(EtfContext *ctx, uint32_t *out[10]) {
    NEED_CTX("ETF_GetTxStatistics");
    uint8_t req[48];
    hi_msg_init(req, sizeof(req), 0x35);
    uint8_t cnf[48] = {0};
    int rc = etf_request_status(ctx, req, cnf, sizeof(cnf));
    for (int i = 0; i < 10; ++i) {
        // Both the array and its entries may be null. The ten words start at 8 and fill the
        // 48-byte confirm; they are stored even after a failure, as zeroes if no confirm came.
        if (out != nullptr) put_out(out[i], cnf, 8 + 4 * i);
    }
    return reported(ctx, rc, "ETF_GetTxStatistics");
}

int ETF_GetFwTxConfig(EtfContext *ctx, uint32_t *words7) {
    NEED_CTX("ETF_GetFwTxConfig");
    uint8_t req[36];
    hi_msg_init(req, sizeof(req), 0x3F);
    uint8_t cnf[36] = {0};
    int rc = etf_request_status(ctx, req, cnf, sizeof(cnf));
    // words7 must have room for seven words, read from offsets 8 to 32. They are written whatever
    // rc is, so the caller has to check the result first.
    if (words7 != nullptr) {
        for (int i = 0; i < 7; ++i) words7[i] = hi_get_u32(cnf, 8 + 4 * i);
    }
    return reported(ctx, rc, "ETF_GetFwTxConfig");
}
