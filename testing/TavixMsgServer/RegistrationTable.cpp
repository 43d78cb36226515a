#include "testing/TavixMsgServer/RegistrationTable.h"

int RegistrationTable::add(const Registration &registration)
{
    for (int tried = 0; tried < 65535; ++tried) {
        const int number = m_next;
        m_next = m_next == 65535 ? 1 : m_next + 1;
        if (m_entries.count(number) == 0) {
            m_entries.emplace(number, registration);
            return number;
        }
    }
    return 0;
}

int RegistrationTable::remove(const Registration &registration)
{
    int removed = 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const Registration &entry = it->second;
        if (entry.cookie == registration.cookie && entry.kind == registration.kind &&
            entry.listenerPort == registration.listenerPort) {
            it = m_entries.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

std::optional<RegistrationTable::Registration> RegistrationTable::find(int number) const
{
    const auto found = m_entries.find(number);
    if (found == m_entries.end())
        return std::nullopt;
    return found->second;
}
