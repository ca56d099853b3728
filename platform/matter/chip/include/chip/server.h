// The Matter server: the node's stack (transport, sessions, PASE and CASE, the interaction
// model and its cluster servers, commissioning, fabrics) assembled and run on the Matter
// thread. The firmware starts it once, after the platform's providers are installed.
#pragma once

#include <cstdint>

#include "chip/chip_error.h"
#include "chip/storage.h"

class MatterDnssdAdvertiser;

namespace chip {

namespace Credentials {
class DeviceAttestationCredentialsProvider;
}

class FabricTable {
   public:
    class Delegate {
       public:
        virtual ~Delegate() = default;
        virtual void FabricWillBeRemoved(const FabricTable& table, FabricIndex index) {
            (void)table;
            (void)index;
        }
        virtual void OnFabricRemoved(const FabricTable& table, FabricIndex index) {
            (void)table;
            (void)index;
        }
        virtual void OnFabricCommitted(const FabricTable& table, FabricIndex index) {
            (void)table;
            (void)index;
        }
        virtual void OnFabricUpdated(const FabricTable& table, FabricIndex index) {
            (void)table;
            (void)index;
        }

       private:
        friend class FabricTable;
        Delegate* mNext = nullptr;
    };

    CHIP_ERROR AddFabricDelegate(Delegate* delegate);
    void RemoveFabricDelegate(Delegate* delegate);
    std::uint8_t FabricCount() const;

   private:
    friend class Server;
    friend class ServerNode;
    void NotifyRemoved(FabricIndex index);
    void NotifyCommitted(FabricIndex index);

    Delegate* mDelegates = nullptr;
};

class AppDelegate;

struct ServerInitParams {
    std::uint16_t operationalServicePort = 5540;
    std::uint16_t userDirectedCommissioningPort = 5550;
    AppDelegate* appDelegate = nullptr;
    PersistentStorageDelegate* persistentStorageDelegate = nullptr;
};

// The parameters with the stack's own static resources behind them.
struct CommonCaseDeviceServerInitParams : ServerInitParams {
    // Persistent storage over the platform's key-value store; the operational keys and
    // certificates, sessions, group data and access control live in the server and persist
    // through it.
    CHIP_ERROR InitializeStaticResourcesBeforeServerInit();
};

namespace System::Clock {
// Seconds, as the stack's window API takes them.
struct Seconds16 {
    std::uint16_t value;
    constexpr explicit Seconds16(std::uint16_t v) : value(v) {}
    constexpr std::uint16_t count() const { return value; }
};
}  // namespace System::Clock

enum class CommissioningWindowAdvertisement : std::uint8_t {
    kAllSupported = 0,
    kDnssdOnly = 1,
};

class CommissioningWindowManager {
   public:
    // Opens the window with the device's own passcode data for `timeout` (at most 900 s)
    // and advertises it. MatterErrorIncorrectState while one is open or a commissioning is
    // under way.
    CHIP_ERROR OpenBasicCommissioningWindow(System::Clock::Seconds16 timeout,
                                            CommissioningWindowAdvertisement advertisement =
                                                CommissioningWindowAdvertisement::kAllSupported);
    void CloseCommissioningWindow();
    bool IsCommissioningWindowOpen() const;
};

class Server {
   public:
    static Server& GetInstance();

    CHIP_ERROR Init(const ServerInitParams& params);
    void Shutdown();

    PersistentStorageDelegate& GetPersistentStorage();
    FabricTable& GetFabricTable() { return mFabrics; }
    CommissioningWindowManager& GetCommissioningWindowManager() { return mWindowManager; }
    // Removes every fabric, then has the configuration manager erase the stored state; on the
    // Matter thread, later.
    void ScheduleFactoryReset();

    // Who advertises the node by DNS-SD (null: nobody); set before Init.
    void SetDnssdAdvertiser(MatterDnssdAdvertiser* advertiser) { mDnssd = advertiser; }
    MatterDnssdAdvertiser* GetDnssdAdvertiser() const { return mDnssd; }

   private:
    Server() = default;

    FabricTable mFabrics;
    CommissioningWindowManager mWindowManager;
    MatterDnssdAdvertiser* mDnssd = nullptr;
};

}  // namespace chip
