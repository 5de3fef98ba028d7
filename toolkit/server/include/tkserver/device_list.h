// The server's one list of known VCIs: network VCIs from discovery, the Zephra finder, the
// device pool and registration by address, and serial VCIs from the port scan. It merges the
// results of those sources, ages out VCIs that stop answering, runs its ping, hardware and
// remote threads, answers lookups, picks the candidate of the automatic selection and
// exchanges the pool with the configuration.
//
// A record that leaves the list (a serial VCI no longer found, a replaced or removed remote
// VCI) is kept until the list itself ends, so that channels and copied pointer arrays never
// hold a freed device.
#pragma once
#include "podlink/podlink.h"
#include "tkcommon/c_mutex.h"
#include "tkcommon/c_string.h"
#include "tkcommon/user_thread.h"
#include "tkserver/worker_gate.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace tk {

class CDevice;
class CDevice_Podlink;
struct DevicePoolRecord;
struct ZephraFinderEntry;

// Result codes of the lookups.
enum DeviceListResult : int32_t {
    kListNoDevice = 701,
    kListAmbiguousNumber = 930,
    kListAmbiguousAddress = 931,
    kListDeregisterVisible = 652,
    kListNotInList = 703,
    kListKeyFinderNoDevice = 533
};

// How the list makes and updates serial VCI records; the serial VCI class installs them.
struct SerialVciHooks {
    CDevice* (*create)(int32_t port) = nullptr;
    void (*setState)(CDevice* device, bool found, bool active) = nullptr;
};

class CDeviceList {
  public:
    CDeviceList();
    virtual ~CDeviceList();
    CDeviceList(const CDeviceList&) = delete;
    CDeviceList& operator=(const CDeviceList&) = delete;

    static void SetSerialVciHooks(const SerialVciHooks& hooks);

    // Threads, started by the server root in this order.
    bool StartHwInfo();
    bool StartPing(uint32_t intervalMs);
    bool StartRemote(uint32_t intervalMs);
    bool WaitForRemoteCheck();
    // Ends the list's own threads (ping, hardware information, remote devices); the server
    // does so before its last pool save, so none of them changes a record while it is saved or
    // after the list is gone.
    void StopThreads();

    // Updates; the number of entries given, 0 on failure.
    int32_t UpdateFromMulticastList(const VciDeviceAnswer* answers, int32_t count, int32_t key,
                                    bool partial);
    int32_t UpdateFromZphFind(const ZephraFinderEntry* records, int32_t count);
    int32_t UpdateSerialPort(int32_t port, bool found, bool active);
    bool SetPoolData(const DevicePoolRecord* records, int32_t count);
    // Fills up to room records (records may be null); the count of all pool VCIs.
    int32_t GetPoolData(DevicePoolRecord* records, int32_t room);
    bool SetRemoteDevice(int32_t add, const char* serialText, const char* ip,
                         const char* logicalText, const char* name);
    bool UpdateHwInfo();
    int32_t PingVciTable();
    int32_t CheckRemoteTable();

    // Lookups.
    int32_t GetCount();
    // The caller holds the list lock.
    CDevice* GetAt(int32_t index);
    bool IsDeviceInList(CDevice* device);
    CDevice* GetAutoselection(int32_t networkWeight, int32_t serialWeight);
    CDevice* GetDevice(int32_t key, bool visibleOnly, int32_t& result);
    // A new array (free with std::free) of the matching devices; its count.
    int32_t GetDevices(int32_t key, bool visibleOnly, CDevice**& array, int32_t& count);
    // The caller holds the list lock.
    void CheckDuplicates(int32_t key, bool visibleOnly, int32_t& result);
    bool CountDeviceTypes(int32_t& serial, int32_t& networkLan, int32_t& networkWlan,
                          int32_t& eflo);
    int32_t Deregister(const char* serialText);
    int32_t ResetStatus(const char* keyText);
    uint32_t DoKeyFinder(int32_t key);
    bool GetDeviceInformationXML(C_String& text);
    void TraceDeviceInformation();

    // The list lock, for callers that walk the list (the server's list transfer).
    bool Lock(const char* requester);
    void Unlock();
    bool HasRemoteDevices() const { return hasRemote_; }

  private:
    static bool hwInfoThread(void* self, void* parameter, int32_t reason);
    static bool pingThread(void* self, void* parameter, int32_t reason);
    static bool remoteThread(void* self, void* parameter, int32_t reason);

    void insertNetwork(CDevice_Podlink* device);
    CDevice_Podlink* findNetwork(int32_t serial);
    CDevice_Podlink* findByKey(int32_t key);
    void takeOut(std::list<CDevice*>::iterator at);
    std::vector<CDevice_Podlink*> copyNetwork(int which);
    void checkAutoselection();
    void savePool();
    void typeWord(CDevice* d, C_String& out);

    std::list<CDevice*> devices_;
    // Every record this list made, in or out of the list, until the list ends.
    std::vector<std::unique_ptr<CDevice>> records_;
    C_String testerIpConfig_;
    std::atomic<int32_t> remotePass_{0};
    std::atomic<bool> hasRemote_{false};
    std::atomic<bool> firstRemoteCheckDone_{false};
    C_Mutex mutex_;
    std::unique_ptr<CUserThread> pingThread_;
    std::unique_ptr<CUserThread> remoteThread_;
    std::unique_ptr<CUserThread> hwInfoThread_;
    CWorkerGate gate_;
};

} // namespace tk
