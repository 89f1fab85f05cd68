'''polkitd with scripted answers, for the consent tests

The stock polkitd template of python-dbusmock (SetAllowed, AllowUnknown,
SimulateHang, ...) with two more answers for a refused check: a challenge
(no authentication agent could ask the user) and a dismissed dialog. It
also keeps the last CheckAuthorization call for LastCheck().
'''

import dbus

from dbusmock import MOCK_IFACE
from dbusmock.templates import polkitd
# Re-exported: dbusmock loads a template's methods from its own module.
from dbusmock.templates.polkitd import (  # noqa: F401
    BUS_NAME, MAIN_OBJ, MAIN_IFACE, SYSTEM_BUS, RegisterAuthenticationAgent, AllowUnknown, SetAllowed,
    SimulateHang, ReleaseHangingCalls, HaveHangingCalls)


def load(mock, parameters):
    polkitd.load(mock, parameters)
    mock.refusal = 'denied'
    mock.last_check = ('', dbus.UInt32(0), dbus.UInt64(0), dbus.Int32(-1), '', dbus.UInt32(0))


@dbus.service.method(MAIN_IFACE,
                     in_signature='(sa{sv})sa{ss}us',
                     out_signature='(bba{ss})',
                     async_callbacks=('ok_cb', '_err_cb'))
def CheckAuthorization(self, subject, action_id, _details, flags, _cancellation_id, ok_cb, _err_cb):
    kind, fields = subject
    self.last_check = (kind, dbus.UInt32(fields.get('pid', 0)), dbus.UInt64(fields.get('start-time', 0)),
                       dbus.Int32(fields.get('uid', -1)), action_id, dbus.UInt32(flags))
    if action_id in self.allowed or self.allow_unknown:
        ret = (True, False, {})
    elif self.refusal == 'challenge':
        ret = (False, True, {})
    elif self.refusal == 'dismissed':
        ret = (False, False, {'polkit.dismissed': 'true'})
    else:
        ret = (False, False, {})
    if self.simulate_hang:
        self.hanging_calls.append((ok_cb, ret))
    else:
        ok_cb(ret)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SetRefusal(self, refusal):
    '''How a check that is not allowed is answered: denied, challenge or dismissed'''
    self.refusal = refusal


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='(sutisu)')
def LastCheck(self):
    '''Subject kind, pid, start-time, uid, action id and flags of the last check'''
    kind, pid, start, uid, action, flags = self.last_check
    return (kind, pid, start, uid, action, flags)
