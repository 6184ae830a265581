"""The exceptions of the package."""


from typing import Optional


class Error(Exception):
    """A request failed: carries the server's or the library's message.

    exit_status is the program's exit status when the failure is that the pane's program
    ended ("Pane has exited" from a run whose shell ended), else None; exit_code and signal
    then tell whether it exited (its code) or a signal ended it (the signal's name).
    """

    def __init__(self, message: str, exit_status: Optional[int] = None,
                 exit_code: Optional[int] = None, signal: Optional[str] = None) -> None:
        super().__init__(message)
        self.exit_status = exit_status
        self.exit_code = exit_code
        self.signal = signal


class Timeout(Error):
    """A wait or a run did not finish within its time; what it saw so far is kept."""

    def __init__(self, message: str, result: object = None) -> None:
        super().__init__(message)
        self.result = result
