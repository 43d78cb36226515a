#include "remote/soap/File.h"

File::File(SoapSession *session)
    : m_session(session)
{}

File::~File() = default;
