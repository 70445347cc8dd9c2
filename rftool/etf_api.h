// ETF test API: one context per tool run, the request/confirm exchange with the module's test firmware,
// and the request functions built on it. Every function returns an int result code (etf_result.h).
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>

#include "cli_param.h"
#include "etf_result.h"
#include "hi_msg.h"
#include "hi_target.h"

#define ETF_HI_API_VERSION 0x0427
#define ETF_API_LABEL "MOD_ETF_API_A40.01.0003"
#define ETF_TOOL_VERSION 0x02000007u
// Ten seconds, in the unit ETF_SetRequestTimeout takes. A wait made with etf_sem_timed_wait needs
// it split into seconds and nanoseconds, so 10000 becomes 10 and 0.
#define ETF_DEFAULT_TIMEOUT_MS 10000u

typedef void (*EtfPutsFn)(void *user, const char *text);
// The message comes without a length argument, so a handler has to work out its extent from the
// message itself before reading past the header.
typedef void (*EtfRxIndFn)(void *user, const uint8_t *msg);

// The std::atomic member makes this type non-copyable, and the mutex and semaphore must keep their
// address while threads use them, so a context is passed around by pointer and never by value.
struct EtfContext {
    // Holds at most 255 characters plus the terminator.
    char firmware_path[256];
    uint32_t connection_type;
    uint16_t uart_port;
    uint16_t tcp_port;
    EtfRxIndFn rx_ind;
    // The context has one user pointer, while both callback types take one as their first
    // argument; an object that serves both output and receive indications has to be reachable from
    // it.
    void *user;
    char remote_name[256];
    EtfPutsFn puts[2];
    Target *target;
    uint32_t reserved;

    // Exchange state shared with the receive thread, under `cnf_lock`.
    pthread_mutex_t cnf_lock;
    // This and expected_id correspond to the size and id given to etf_expect_answer. They have to
    // be in place before the request goes out, since an answer can arrive on the receive thread
    // before the sender gets to its wait.
    uint32_t expected_size;
    uint16_t expected_id;
    uint32_t received_size;
    // A boot-state indication that answered the request; its result counts even when the message is
    // longer than the caller's confirm buffer.
    bool boot_answer;
    // Has a meaning only while boot_answer is set; otherwise it may be left from an earlier
    // exchange.
    uint32_t boot_result;
    // Signals between the receive thread and the requesting thread. Waiting on it with cnf_lock
    // held would keep the receive thread from storing the answer being waited for.
    sem_t cnf_sem;
    // A sem_t has no value that marks it as uninitialised, and waiting on or destroying one that
    // was never initialised is undefined behaviour, so this flag has to carry that knowledge.
    bool sem_ready;
    // There is one buffer per context, so two requests in flight on the same context would
    // overwrite each other's answers. Requests on one context have to run one after the other.
    uint8_t received[HI_MSG_MAX_LEN];

    uint32_t input_buffer_size;
    uint32_t mib_base;
    char fw_label[128];
    uint16_t fw_hi_api_version;
    // Atomic because it sits outside the state guarded by cnf_lock: threads can read and set it
    // without that lock. It orders nothing else by itself unless the accesses do, so don't use it
    // to guard plain fields without checking the memory order used.
    std::atomic<uint8_t> fw_running;
    // One byte shorter than firmware_path, as is bootloader_path: the longest string here is 254
    // characters, so a path that just fits the firmware field does not fit these two.
    char sdd_path[255];
    char bootloader_path[255];
    uint8_t sdd_version[2];
    uint32_t last_rx_frame;
    uint8_t rx_frame_valid;
    char uart_cfg[128];
    int32_t attempts;
    uint32_t timeout_ms;
};

// Context, setters and the Target layer.
EtfContext *ETF_Create(void *user, EtfPutsFn puts);
// The receive thread uses the mutex, semaphore and buffer inside the context, so it must be
// finished with them before the context goes away. The pointer is invalid afterwards.
void ETF_Destroy(EtfContext *ctx);
int ETF_Stop(EtfContext *ctx);
int ETF_SetFirmwarePath(EtfContext *ctx, const char *path);
int ETF_SetSDDPath(EtfContext *ctx, const char *path);
int ETF_SetBootLoaderPath(EtfContext *ctx, const char *path);
int ETF_SetRemoteMachineName(EtfContext *ctx, const char *name);
int ETF_SetUARTCfg(EtfContext *ctx, const char *cfg);
int ETF_SetUartPort(EtfContext *ctx, uint16_t port);
int ETF_SetTcpPort(EtfContext *ctx, uint16_t port);
int ETF_SetCallbackFunction(EtfContext *ctx, EtfRxIndFn fn);
int ETF_SetConnectionType(EtfContext *ctx, uint32_t type);
// Returns nothing, so a caller that needs to know the values in force has to read them with
// ETF_GetRequestTimeout. To change the limits for one slow request, read the old pair first and
// put it back afterwards.
void ETF_SetRequestTimeout(EtfContext *ctx, uint32_t timeout_ms, int32_t retries);
void ETF_GetRequestTimeout(EtfContext *ctx, uint32_t *timeout_ms, int32_t *retries);
int etf_target_open(EtfContext *ctx);
void etf_target_close(EtfContext *ctx);

// Arms the receive side for the answer with this id (up to `size` bytes); earlier answers are dropped.
void etf_expect_answer(EtfContext *ctx, uint16_t id, uint32_t size);
// Waits on a semaphore for a span; -1 on time-out.
int etf_sem_timed_wait(sem_t *sem, uint32_t seconds, uint32_t nanoseconds);
// 64 bits wide so that spans can be found by plain subtraction; a 32-bit millisecond count would
// wrap after about 49.7 days.
uint64_t etf_get_time_ms(void);

// The exchange.
int Adapter_Request(EtfContext *ctx, uint8_t *req, uint8_t *cnf, uint32_t capacity);
void Adapter_Receive(void *user, uint8_t *msg);

// Connection and the parameter block kept by the driver.
int ETF_GetAPIContext(EtfContext *ctx);
// Can block for some time: the three boot-indication waits of 1000 ms add up to 3 seconds. It also
// has an effect outside the tool, because pkill ends the hciattach processes running on the
// machine.
int ETF_Connect(EtfContext *ctx);
int ETF_Disconnect(EtfContext *ctx);
int ETF_Reconnect(EtfContext *ctx);
int ETF_SoftReset(EtfContext *ctx);
int ETF_Get_Cli_Param(EtfContext *ctx, cli_param *block, int *supported, int verbose);
// Takes the whole block, so changing one field means reading the block with ETF_Get_Cli_Param,
// altering that field and writing all of it back. A freshly zeroed block would carry zeros for the
// other fields.
int ETF_Set_Cli_Param(EtfContext *ctx, const cli_param *block);
int ETF_GetApiVersion(EtfContext *ctx, uint16_t *version);
int ETF_GetFwApiVersion(EtfContext *ctx, uint16_t *version);
// The verdict comes through the pointer and the return code tells whether the check itself worked,
// so a caller has to look at both.
int ETF_CheckFwDllCompatibility(EtfContext *ctx, int *compatible);
// No buffer size is passed, so the caller must provide enough room. ETF_API_LABEL, for one, needs
// 24 bytes: 23 characters and the terminator.
int ETF_GetDllLabel(EtfContext *ctx, char *label);
// Unlike ETF_GetDllLabel this takes the buffer size. The context keeps the label in 128 bytes, so
// a buffer of that size has room for whatever fits there.
int ETF_GetFirmwareLabel(EtfContext *ctx, char *label, uint32_t size);

// How "pkill hciattach" is run at connect; tests replace it. Returns -1 when it could not be run.
typedef int (*EtfStopBtFn)(void);
// Takes no context, so the hook applies to the whole process, and a test that replaces it affects
// the tests that follow.
void etf_set_stop_bt_hook(EtfStopBtFn fn);
// Length of each of the three waits of the connect for the driver's boot indication (1000 ms).
void etf_set_connect_boot_wait(uint32_t ms);

// Parts of the start-up sequence that other requests use.
int adapter_driver_request(EtfContext *ctx, uint32_t request, void *data, uint32_t size, uint32_t extra);
int adapter_hif_sleep_config(EtfContext *ctx, int flag);

// System, identification and GPIO.
int ETF_SleepControl(EtfContext *ctx, uint32_t a, uint32_t b, uint32_t c);
int ETF_ConfigureClockGating(EtfContext *ctx, uint32_t enable);
int ETF_ConfigureEpta(EtfContext *ctx);
// A MAC address is six bytes and no size is passed, so the buffer must have room for at least that
// many.
int ETF_GetMacAddr(EtfContext *ctx, uint32_t kind, uint8_t *mac);
int ETF_SetMacAddr(EtfContext *ctx, uint32_t kind, const uint8_t *mac);
int ETF_ConfigDebugPort(EtfContext *ctx, uint32_t port, uint32_t enable, uint32_t type, uint32_t extra);
int ETF_Get_HWId(EtfContext *ctx, uint32_t *hwid);
int ETF_GPIO_SetTestMode(EtfContext *ctx);
int ETF_GPIO_Setup(EtfContext *ctx, uint8_t pin, uint8_t mode);
int ETF_GPIO_Write(EtfContext *ctx, uint8_t pin, uint8_t level);
int ETF_GPIO_Read(EtfContext *ctx, uint16_t *value);
int ETF_GPIO_Reset(EtfContext *ctx, uint16_t *value);
// The outcome of the test goes to *result; the return code covers the request, so a successful
// return alone does not mean that the test passed.
int ETF_SelfTest(EtfContext *ctx, uint32_t test, uint32_t *result);
int ETF_SelfTest_ReadCtrlBlock(EtfContext *ctx, uint8_t *b1, uint8_t *b2, uint8_t *b3, uint8_t *b4, uint8_t *b5);
int ETF_SelfTest_WriteCtrlBlock(EtfContext *ctx, const uint8_t *b1, const uint8_t *b2, const uint8_t *b3,
                                const uint8_t *b4, const uint8_t *b5);
int ETF_HWT_HIF(EtfContext *ctx, uint16_t p1, uint16_t p2, uint16_t *out);
int ETF_HWT_ENC(EtfContext *ctx, uint16_t p1, uint16_t p2, uint16_t *out);
int ETF_HWT_MIC(EtfContext *ctx, uint16_t p1, uint16_t p2, uint16_t *out);
int ETF_SendRawMsgToTgtProxy(EtfContext *ctx, const uint8_t *data, uint32_t n);
int ETF_SendReqToFw_Raw(EtfContext *ctx, uint16_t id, const uint8_t *data, uint32_t n);
int ETF_GetAntiFuseBits(EtfContext *ctx, uint8_t *bits40);

// E-fuse records: read input {u16 kind, u16 p1, u16 p2, u16 data size}; read output {u32 status,
// u8 flag, data}; write input {u16 kind, u16 p1, u16 p2, u16 size, u8 flag, 6 data bytes}.
struct etf_efuse_req {
    // Four 16-bit fields make 8 bytes without padding, which matches the first 8 bytes of the
    // write input; there the flag follows at offset 8 and the data at offset 9.
    uint16_t kind;
    uint16_t p1;
    uint16_t p2;
    uint16_t size;
};
// The data in the output starts at offset 5, after the 4-byte status and the flag, so out_size has
// to cover 5 bytes more than the data: reading 6 bytes takes 11. The u32 status is at the front,
// but the data after it is unaligned for wider types.
int ETF_ReadEfuseData(EtfContext *ctx, const etf_efuse_req *in, uint8_t *out, uint32_t out_size);
// The input has a fixed layout of 15 bytes (four u16, the flag, six data bytes) and no length
// argument, so all 15 must be readable even when the size field names fewer data bytes.
int ETF_WriteEfuseData(EtfContext *ctx, const uint8_t *in);

// Registers and memory.
int ETF_ReadRegType(EtfContext *ctx, uint32_t region, uint32_t address, uint32_t length, uint8_t *out);
int ETF_WriteRegType(EtfContext *ctx, uint32_t region, uint32_t address, const uint32_t *value);
int ETF_ReadMemory(EtfContext *ctx, uint32_t address, uint32_t count, uint8_t *out);
int ETF_WriteMemory(EtfContext *ctx, uint32_t address, uint32_t value);
int ETF_WriteMemoryRange(EtfContext *ctx, uint32_t address, const uint8_t *data, uint32_t count);
// The count is in 32-bit words, not bytes: 3 words cover 12 bytes. ETF_WriteMemoryRange takes a
// byte pointer instead.
int ETF_WriteRegBlk(EtfContext *ctx, uint32_t address, const uint32_t *words, uint32_t count);
int ETF_HwWriteReg(EtfContext *ctx, uint32_t address, uint32_t value);
int ETF_HwReadReg(EtfContext *ctx, uint32_t address, uint32_t *value);
// Entry i of values belongs to entry i of addresses, so both arrays need room for count entries.
int ETF_ReadRegsterEx(EtfContext *ctx, const uint32_t *addresses, uint32_t *values, uint32_t count);
int ETF_WriteRegsterEx(EtfContext *ctx, const uint32_t *addresses, const uint32_t *values, uint32_t count);
int ETF_ReadRegister(EtfContext *ctx, uint32_t address, uint32_t *value);
int ETF_WriteRegister(EtfContext *ctx, uint32_t address, uint32_t value);
// Takes an offset, where ETF_ReadMemory and ETF_ReadRegister take an address. Both are plain
// uint32_t, so the compiler won't notice one passed for the other.
int ETF_GetMib(EtfContext *ctx, uint32_t offset, uint32_t *value);
int ETF_SetMib(EtfContext *ctx, uint32_t offset, uint32_t value);
int ETF_SetComBusMode(EtfContext *ctx, uint32_t mode);
int ETF_GetComBusMode(EtfContext *ctx, uint32_t *mode);
int ETF_ReadRegisterRfAccess(EtfContext *ctx, uint32_t address, uint32_t selector, uint32_t *value);
int ETF_BlockRegInit(EtfContext *ctx, const char *file);
int ETF_DumpRegistersToFile(EtfContext *ctx, const char *address_file, const char *out_file);
int ETF_DumpRegistersToFileProcess(EtfContext *ctx, const char *address_file, const char *out_file, int rf_access,
                                   uint32_t selector);
// The selector comes last here but before the output in ETF_ReadRegisterRfAccess. Address, count
// and selector share one type, so a swapped pair compiles without complaint.
int ETF_ReadMemoryRfAccess(EtfContext *ctx, uint32_t address, uint32_t count, uint8_t *out, uint32_t selector);
int ETF_WriteMemoryRfAccess(EtfContext *ctx, uint32_t address, uint32_t value);
int ETF_BlockRegInitRfAccess(EtfContext *ctx, const char *file);
int ETF_DumpRegistersToFileRfAccess(EtfContext *ctx, const char *address_file, const char *out_file,
                                    uint32_t selector);
int WriteBufferIntoBinaryFile(const uint8_t *buf, uint32_t len, const char *file);

// File helpers of the register and packet files. Paths that are absolute are device paths.
uint8_t *etf_read_file(EtfContext *ctx, const char *file, uint32_t *size);
// Opens a file for reading from the start, its length (at most 0x7FFFFFF) in *len; each failure is logged.
FILE *etf_open_measured(EtfContext *ctx, const char *file, long *len);
// Works in place and changes *size, so the parsers must be given the updated size and not the one
// the file was read with.
void etf_strip_comments(char *buf, uint32_t *size);
// max_pairs counts pairs while the array is flat, so it needs twice as many words: 100 pairs take
// 200 uint32_t.
int etf_parse_reg_pairs(const char *text, uint32_t size, uint32_t *pairs, uint32_t max_pairs, uint32_t *count);
int etf_parse_reg_addresses(const char *text, uint32_t size, uint32_t *addresses, uint32_t max, uint32_t *count);
int etf_parse_hex_bytes(const char *text, uint32_t size, uint8_t *bytes, uint32_t max, uint32_t *count);
int hex_digit_value(char c);
// The second argument counts digit pairs, which is also the number of bytes written: with pairs =
// 2, four digits are read and two bytes stored.
int hex_to_bytes(const char *hex, uint32_t pairs, uint8_t *out);
// Maps an absolute path into the device root (relative paths stay); false when it does not fit.
bool etf_map_path(const char *path, char *out, size_t size);

// SDD file and elements.
int ETF_GetSddVersion(EtfContext *ctx, uint8_t *major, uint8_t *minor);
int ETF_GetSddVeresion(EtfContext *ctx, uint8_t *version);
int ETF_GetOpPwrAuto_Dbm(EtfContext *ctx, uint32_t index, float *dbm, uint8_t element);
int ETF_GetSddPatch(EtfContext *ctx, char *path);
int sdd_read_file(int dump, const char *path, uint8_t *buf, uint32_t max);
void sdd_dump(const uint8_t *data, uint32_t len);
// An exception to the int result codes: the return type is uint32_t, so it must not be tested as
// an ETF result. The element is handed out as a pointer, so keep the data buffer alive and
// unchanged while using it.
uint32_t sdd_find_element(const uint8_t *data, uint32_t len, uint8_t id, const uint8_t **element_data,
                          uint32_t *element_len);
int sdd_write_element(const uint8_t *data, uint32_t len, uint32_t offset, const char *path);
// The array must hold 12 uint16_t, that is 24 bytes; the size is told by the parameter name alone.
int ETF_GetSddPower(EtfContext *ctx, uint8_t element, uint16_t *values12);
// Takes all 12 values at once, so to change one, fetch the set with ETF_GetSddPower and hand it
// back altered.
int ETF_SetSddPower(EtfContext *ctx, uint8_t element, const uint16_t *values12);
// There is no output pointer, so the return value is all a caller gets back.
int ETF_GetSddFreqOffset(EtfContext *ctx);
int ETF_SetSddFreqOffset(EtfContext *ctx, uint16_t value);
int ETF_SddConfig(EtfContext *ctx, uint32_t selector);
int ETF_DownloadSdd(EtfContext *ctx, const char *path, uint8_t point, int write);

#define SDD_ELEMENT_VERSION 0xC0
// Decimal here and hexadecimal above: 201 is 0xC9 and 0xC0 is 192. Both fit the uint8_t id of
// sdd_find_element.
#define SDD_ELEMENT_FREQ_OFFSET 201
#define SDD_READ_MAX 1024

// Register tables: named registers loaded from a text file ("NAME hexADDRESS = hexVALUE" lines), written
// to the module, read back, verified and saved.
#define ETF_REGTABLE_MAX 1000
// Counts characters without the terminator, which is why the name array is one byte longer.
#define ETF_REGTABLE_NAME_LEN 80
// The 81-byte name is followed by 3 bytes of padding, so address starts at 84, an entry takes 96
// bytes and the full table 96000.
struct etf_reg_entry {
    char name[ETF_REGTABLE_NAME_LEN + 1];
    uint32_t address;
    uint32_t value;
    // Kept apart from value so that the wanted and the actual contents can be compared; it says
    // nothing about the module until the table has been read back.
    uint32_t read_back;
};
// One table for the process, not one per context: loading a file changes what a later write sends
// through whichever context is used. Nothing declared here locks it, so callers must keep its use
// to one thread at a time.
extern etf_reg_entry g_etf_reg_table[ETF_REGTABLE_MAX];
// Entries from 0 up to this count are in use, so it must not exceed ETF_REGTABLE_MAX.
extern uint32_t g_etf_reg_count;
int etf_regtable_load(const char *file);
int etf_regtable_write(EtfContext *ctx);
int etf_regtable_read(EtfContext *ctx);
// Compares what the table should hold with what was read back, so load, write and read belong
// before it. The number of differences comes through the pointer, apart from the return code.
int etf_regtable_verify(EtfContext *ctx, uint32_t *mismatches);
int etf_regtable_save(const char *file);

// PHY and modem.
int ETF_SetChanBandwidth(EtfContext *ctx, uint32_t bandwidth);
int ETF_SetSubChannel(EtfContext *ctx, uint32_t subchannel);
int ETF_SetChannel(EtfContext *ctx, uint32_t channel_word);
int ETF_SetBand(EtfContext *ctx, uint32_t band);
int ETF_SetModem(EtfContext *ctx, uint32_t modem);
int ETF_SetRFGain(EtfContext *ctx, uint32_t gain);
int ETF_EnablePhy(EtfContext *ctx, uint32_t enable);
int ETF_ResetPhy(EtfContext *ctx, uint32_t a, uint32_t b);
int ETF_SetPhyMode(EtfContext *ctx, uint32_t mode);
int ETF_ControlCal(EtfContext *ctx, uint32_t value);
int ETF_EnableModem(EtfContext *ctx, uint32_t value);
int ETF_SetPhyOpState(EtfContext *ctx, uint32_t state);
int ETF_ResetRFIP(EtfContext *ctx);
// Confirm 268: u32 at 8 into *word, 256 bytes from 12 into block (each when given).
int ETF_CalibrateTransmitter(EtfContext *ctx, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4, uint32_t *word,
                             uint8_t *block256);
int ETF_CalibrateReceiver(EtfContext *ctx, uint32_t a, uint32_t b);
int ETF_PHY_RX_SetIQImbTracking(EtfContext *ctx, uint32_t value);
int ETF_PHY_RF_SetRxIQOffTracking(EtfContext *ctx, uint32_t value);
int ETF_PHY_MOD_ResetNoiseLevelEstimator(EtfContext *ctx);
int ETF_PHY_MOD_GetRSSI(EtfContext *ctx, double *rssi);
int ETF_GetPhyVersionInHex(EtfContext *ctx, uint32_t *version);
// The parts are 8, 8 and 16 bits wide, together the 32 bits that ETF_GetPhyVersionInHex returns in
// one word.
int ETF_GetPhyVersion(EtfContext *ctx, uint8_t *major, uint8_t *minor, uint16_t *build);
int ETF_GetADCCorrectionParameters(EtfContext *ctx, double *a, uint32_t *b);
// Frequencies are in hertz and amplitudes in decibels, so 1 MHz is passed as 1000000.0.
int ETF_SetPulsedToneGen(EtfContext *ctx, uint32_t mode, double freq1_hz, double amp1_db, double freq2_hz,
                         double amp2_db, uint32_t frame_len, uint32_t delay);
int ETF_SetPulsedToneGenEx(EtfContext *ctx, uint32_t mode, double freq1_hz, double amp1_db, double freq2_hz,
                           double amp2_db, uint32_t frame_len, uint32_t delay);

// Output power.
int ETF_SetOpPwr_Raw(EtfContext *ctx, uint32_t a, uint32_t b, int8_t index);
int ETF_SetOpPwrAuto_Raw(EtfContext *ctx, uint32_t a, uint32_t b);
// The index is an int8_t here but a uint32_t in the Dbm functions, so only -128 to 127 survive the
// conversion: 200 would arrive as -56.
int ETF_GetOpPwr_Raw(EtfContext *ctx, int8_t index, uint32_t *a, uint32_t *b);
// The power comes before the index, the reverse of ETF_GetOpPwr_Dbm. Numbers convert silently, so
// passing 3 and then 15.5 means 3 dBm at index 15.
int ETF_SetOpPwr_Dbm(EtfContext *ctx, float dbm, uint32_t index);
int ETF_SetOpPwrAuto_Dbm(EtfContext *ctx, float dbm);
int ETF_GetOpPwr_Dbm(EtfContext *ctx, uint32_t index, double *dbm);
int ETF_SetTxPwrCtrlLoop(EtfContext *ctx, uint32_t a, uint32_t b);
int ETF_ArmPowerMeasurment(EtfContext *ctx, int8_t value);
// Five u32 outputs (offsets 8-24); with fw_a10 of the parameter block also the u16 at 28 and u32 at 32.
int ETF_GetRawPADetReading(EtfContext *ctx, uint32_t *o1, uint32_t *o2, uint32_t *o3, uint32_t *o4, uint32_t *o5,
                           uint16_t *o6, uint32_t *o7);
int ETF_GetTxAgcStatus(EtfContext *ctx, uint32_t *o1, uint32_t *o2, uint8_t *o3, uint32_t *o4, uint32_t *o5,
                       uint8_t *o6, uint8_t *o7);

// Receive.
struct etf_rx_header {
    // The fields pack into 20 bytes with w12 at offset 8 and w16 at offset 12, so the numbers in
    // the names are not offsets within this struct.
    uint16_t length;
    uint16_t id;
    uint32_t w8;
    uint32_t w12;
    uint32_t w16;
    uint32_t status;
};
int ETF_EnableRxFilterChecking(EtfContext *ctx, uint32_t value);
int ETF_RxFilterStoreFramesOfType(EtfContext *ctx, uint32_t value);
int ETF_SetRxAckDelay(EtfContext *ctx, uint32_t value);
int ETF_SetRxNav(EtfContext *ctx, uint32_t value);
int ETF_SetRxNavType(EtfContext *ctx, uint32_t value);
int ETF_RxSetMonitorMode(EtfContext *ctx, uint32_t a, uint32_t b, uint32_t c);
int ETF_Configure_RxCapturePhyStats(EtfContext *ctx, uint32_t value);
int ETF_ReceivePackets_Extended(EtfContext *ctx, uint32_t command, uint32_t *o1, uint32_t *o2, uint32_t *o3,
                                uint32_t *o4);
int ETF_ReceivePackets(EtfContext *ctx, uint32_t command, uint32_t *total, uint32_t *errors, uint32_t *crc_errors);
int ETF_ReceivePackets_Start(EtfContext *ctx);
// Hands out the same three counters as ETF_ReceivePackets, while ETF_ReceivePackets_Start has no
// outputs, so the totals of a run are collected here.
int ETF_ReceivePackets_Stop(EtfContext *ctx, uint32_t *total, uint32_t *errors, uint32_t *crc_errors);
int ETF_GetRxStatus(EtfContext *ctx, uint32_t *o1, uint16_t *o2, uint8_t *o3, uint32_t *o4, uint32_t *o5,
                    uint32_t *o6, uint32_t *o7);
int ETF_GetRxStatistics_Extended(EtfContext *ctx, uint32_t *o1, uint32_t *o2, uint32_t *o3, uint32_t *o4);
int ETF_GetRxStatistics(EtfContext *ctx, uint32_t *o1, uint32_t *o2, uint32_t *o3);
// data must hold 8192 bytes.
int ETF_GetRx(EtfContext *ctx, uint32_t kind, etf_rx_header *header, uint8_t *data, uint32_t *count);
int ETF_DownloadCSI(EtfContext *ctx, uint32_t kind, uint8_t *out448);
// The buffers must hold 116, 1024 and 56 bytes; no sizes are passed, so these numbers are the
// contract.
int ETF_GetRxFrame_Extended(EtfContext *ctx, uint8_t *info116, uint8_t *frame1024, uint8_t *extra56);
int ETF_GetRxFrame(EtfContext *ctx, uint8_t *info116, uint8_t *frame1024);
int ETF_GetRxFrameRssi(EtfContext *ctx, float *rssi, float *rcpi);

// Transmit.
int ETF_SetMode(EtfContext *ctx, uint32_t mode);
// Like ETF_GetTxBandWidth and ETF_GetTxSubChannel it has no output pointer, so a caller has to
// tell a value from an error code by the returned int alone.
int ETF_GetMode(EtfContext *ctx);
int ETF_SetTxPower(EtfContext *ctx, uint32_t level);
int ETF_SetTxBandWidth(EtfContext *ctx, uint32_t bandwidth);
int ETF_GetTxBandWidth(EtfContext *ctx);
int ETF_SetTxSubChannel(EtfContext *ctx, uint32_t subchannel);
int ETF_GetTxSubChannel(EtfContext *ctx);
int ETF_SetTxGuardInterval(EtfContext *ctx, uint32_t gi);
int ETF_SetRate(EtfContext *ctx, uint32_t rate);
int ETF_SetTxDurationField(EtfContext *ctx, uint32_t value);
// Takes an address, while ETF_SetFreqOffset takes a MIB offset; the same number can't simply be
// used for both.
int ETF_GetFreqOffset(EtfContext *ctx, uint32_t address);
int ETF_SetFreqOffset(EtfContext *ctx, uint32_t mib_offset, uint32_t value);
int ETF_ReceiveAck(EtfContext *ctx, uint32_t value);
int ETF_SetTxNav(EtfContext *ctx, uint32_t value);
int ETF_SetBackoff(EtfContext *ctx, uint32_t value);
int ETF_TxSendSoundingFrame(EtfContext *ctx, uint32_t value);
int ETF_TxDelayBetweenTwoFrames(EtfContext *ctx, uint32_t value);
// The id refers to a packet set up with ETF_DefinePacketPayload or ETF_DefinePacketId, so define
// the packet before transmitting it.
int ETF_SelectPacketId(EtfContext *ctx, uint32_t id);
int ETF_SetNumberOfTxPkts(EtfContext *ctx, uint32_t count);
int ETF_EnableSoundingFrame(EtfContext *ctx, uint32_t value);
int ETF_SetCcaSensitiveTx(EtfContext *ctx, uint32_t value);
int ETF_DefinePacketPayload(EtfContext *ctx, uint32_t packet_id, const uint8_t *data, uint32_t length);
int ETF_DefinePacketId(EtfContext *ctx, uint32_t packet_id, const char *file);
// A pseudo-random sequence is fixed by its seed, so the same seed and length give the same payload
// again, which makes runs comparable.
int ETF_TransmitPRBS(EtfContext *ctx, uint32_t command, uint32_t length, uint32_t seed, uint32_t *txed,
                     uint32_t *acked);
int ETF_TransmitPackets(EtfContext *ctx, uint32_t command, uint32_t *txed, uint32_t *acked);
// Twelve of these arguments are uint32_t, so a swapped pair goes unnoticed by the compiler; check
// the order at each call. The length belongs to payload.
int ETF_TransmitPackets_Comprehensive(EtfContext *ctx, uint32_t command, uint32_t count, uint32_t rate,
                                      uint32_t mode, uint32_t bandwidth, uint32_t power, uint32_t delay,
                                      const uint8_t *payload, uint32_t length, uint32_t sounding, uint32_t ack,
                                      uint32_t phy, uint32_t prbs);
// As a parameter this is an array of ten pointers, not ten numbers: the caller fills in where each
// value goes before the call.
int ETF_GetTxStatistics(EtfContext *ctx, uint32_t *out[10]);
// Room for seven 32-bit words, 28 bytes, is needed.
int ETF_GetFwTxConfig(EtfContext *ctx, uint32_t *words7);

// Start-up sequence with images and the start variants.
struct etf_image {
    uint32_t kind;  // 0 file, 8 inline text
    uint32_t length;
    // The bytes follow the 8-byte header in the same allocation, so 1000 bytes of content need
    // 1008. sizeof leaves the data out, and copying the struct by value would lose it.
    uint8_t data[];
};
#define ETF_IMAGE_KIND_FILE 0u
#define ETF_IMAGE_KIND_TEXT 8u
struct etf_hif_config {
    uint32_t drive_strength;
    uint32_t mode;
    uint32_t param1;
    uint32_t param2;
};
// Returned by value so that a start can report its error code beside the context pointer. Check
// the code before using ctx.
struct etf_start_result {
    EtfContext *ctx;
    int code;
};
etf_image *adapter_load_image(EtfContext *ctx, const char *path);
int Adapter_Start(EtfContext *ctx, const char *firmware_path);
int ETF_Start(EtfContext *ctx, const etf_hif_config *config);
int adapter_hif_config(EtfContext *ctx, const etf_hif_config *config);
int Adapter_ReconnectStart(EtfContext *ctx);
int adapter_reboot(EtfContext *ctx);
int etf_report_done(EtfContext *ctx, uint32_t error);
// Returns just the context, so unlike the variants that return etf_start_result it cannot pass on
// an error code.
EtfContext *ETF_Start_SpiSdioHif(const char *firmware, EtfRxIndFn rx, void *user, EtfPutsFn puts_fn);
etf_start_result ETF_Start_SpiSdioHifExtended(const char *bootloader, const char *firmware, const char *sdd,
                                              EtfRxIndFn rx, void *user, EtfPutsFn puts_fn, uint8_t point);
etf_start_result ETF_Start_SpiSdioHifConfigured(const char *firmware, const char *sdd, const etf_hif_config *config,
                                                EtfRxIndFn rx, void *user, EtfPutsFn puts_fn, uint8_t point);
etf_start_result ETF_Start_RemoteHif(const char *bootloader, const char *firmware, const char *sdd, uint16_t tcp_port,
                                     const char *remote, EtfRxIndFn rx, void *user, EtfPutsFn puts_fn,
                                     uint8_t point);
etf_start_result ETF_Start_CliHif(const char *firmware, const char *sdd, const char *uart_cfg, EtfRxIndFn rx,
                                  void *user, EtfPutsFn puts_fn, uint8_t point);
void etf_start_result_clear(etf_start_result *r);
// A local etf_start_result has an indeterminate pointer and code until they are set, so initialise
// it before anything reads or clears it.
void etf_start_result_init(etf_start_result *r);
// Waits of the start-up sequence for the firmware's start-up indication (10 s and 5 s); tests shorten them.
void etf_set_start_waits(uint32_t start_ms, uint32_t reconnect_ms);
