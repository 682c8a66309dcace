#pragma once
// The connection handshake. The engine's DriveHandshake reads the selected
// drive's identity and every parameter with retries (through the connection
// cycle's TryOnPort), probes the sensor polarity setting and publishes the shared
// values; this shows what each of its stages found in the parameter panel,
// the lists and the check boxes, gives the messages, and at its end enables
// both panels and starts the polling thread. Runs on the window's thread,
// without the bus lock: its callers start it only once every thread has ended.
//
// Its waits run the window's events. When the window starts closing during
// one of them, the handshake returns at once: no message, no further exchange.

class ConnectionCycle;
class FormControls;

class Handshake {
 public:
  // The cycle makes its exchanges and knows when the window closes; the
  // controls show what it reads, and their unsaved marks learn it per box.
  Handshake(ConnectionCycle& cycle, FormControls& form) : cycle_(cycle), form_(form) {}
  // One run; returns when it has ended (success, a failure message, or the
  // window closing under it).
  void Run();

 private:
  ConnectionCycle& cycle_;
  FormControls& form_;
};
