#pragma once

#include <QApplication>

// Wait cursor while a slow step runs off the interface thread.
class CursorEspera
{
public:
    CursorEspera() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CursorEspera()
    {
        if (ativo_)
            QApplication::restoreOverrideCursor();
    }
    CursorEspera(const CursorEspera&) = delete;
    CursorEspera& operator=(const CursorEspera&) = delete;
    // Off another thread: the restore is then posted to the interface thread.
    void largar() { ativo_ = false; }

private:
    bool ativo_ = true;
};
