// One object of a service that some machines lack (a QSPI machine's light or heater), made once on the
// machines that have it and reached only under its lock. Any thread may call.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

template <class Service>
class LockedService {
public:
    // Makes the object with make when there is none and the machine has it (present).
    void init(bool present, const std::function<std::unique_ptr<Service>()> &make) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_object == nullptr && present) {
            m_object = make();
        }
    }
    void uninit() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_object.reset();
    }
    // Runs f on the object and returns true; false (f not run) without one.
    bool with(const std::function<void(Service &)> &f) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_object == nullptr) {
            return false;
        }
        f(*m_object);
        return true;
    }

private:
    std::mutex m_lock;
    std::unique_ptr<Service> m_object;
};
