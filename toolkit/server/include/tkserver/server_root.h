// What the server's parts (channels, device list, discovery, serial scan, Zephra finder) need of
// the server root. The root (CGlobal) installs itself while it exists; a part's tests install a
// root of their own, so every part can be tried without the whole server.
#pragma once

namespace tk {

class CConfiguration;
class CChannelList;
class CDeviceList;
class CMulticast;
class CStatePort;
class CZephraConnectFind;

class IServerRoot {
  public:
    virtual ~IServerRoot() = default;
    // The parts, read without locking; null while a part does not exist.
    virtual CConfiguration* GetConfiguration() = 0;
    virtual CChannelList* GetChannelList() = 0;
    virtual CDeviceList* GetDeviceList() = 0;
    virtual CMulticast* GetMulticast() = 0;
    virtual CStatePort* GetStatePort() = 0;
    virtual CZephraConnectFind* GetZephraFind() = 0;
    // Stores the device pool and/or each channel's selected device.
    virtual void PoolDataSave(bool savePool, bool saveSelection) = 0;
};

// The root of this process's server, or null when none runs.
IServerRoot* TkGetServerRoot();
// Installs (or, with null, removes) the root; returns the one it replaces.
IServerRoot* TkSetServerRoot(IServerRoot* root);
// The root's settings and discovery; null without a root or while the part does not exist.
CConfiguration* TkRootConfiguration();
CMulticast* TkRootMulticast();

} // namespace tk
