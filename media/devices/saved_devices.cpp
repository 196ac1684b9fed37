#include "media/devices/saved_devices.h"

#include <map>
#include <mutex>

#include "base/logger.h"

namespace velmor::media {
namespace {

class RunOnlyStore final : public DefaultsStore {
  public:
    std::string Get(std::string_view key) const override {
        std::lock_guard lock(mutex_);
        auto found = values_.find(std::string(key));
        return found == values_.end() ? std::string() : found->second;
    }
    void Set(std::string_view key, std::string_view value) override {
        std::lock_guard lock(mutex_);
        values_[std::string(key)] = std::string(value);
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

std::mutex g_storeMutex;
std::shared_ptr<DefaultsStore> g_store;

std::shared_ptr<DefaultsStore> Store() {
    std::lock_guard lock(g_storeMutex);
    if (!g_store)
        g_store = std::make_shared<RunOnlyStore>();
    return g_store;
}

}  // namespace

void SetDefaultsStore(std::shared_ptr<DefaultsStore> store) {
    std::lock_guard lock(g_storeMutex);
    g_store = std::move(store);
}

SavedDevices LoadSavedDevices() {
    auto store = Store();
    return SavedDevices{store->Get(kSelectedCameraIdKey), store->Get(kSelectedCameraNameKey),
                        store->Get(kSelectedMicIdKey), store->Get(kSelectedMicNameKey)};
}

void SaveCameraChoice(const std::string& id, const std::string& name) {
    auto store = Store();
    store->Set(kSelectedCameraIdKey, id);
    store->Set(kSelectedCameraNameKey, name);
    common::Logger::GetCoreLogger()->info("[MEDIA] Camera choice saved: '{}'.", name);
}

void SaveMicChoice(const std::string& id, const std::string& name) {
    auto store = Store();
    store->Set(kSelectedMicIdKey, id);
    store->Set(kSelectedMicNameKey, name);
    common::Logger::GetCoreLogger()->info("[MEDIA] Microphone choice saved: '{}'.", name);
}

}  // namespace velmor::media
