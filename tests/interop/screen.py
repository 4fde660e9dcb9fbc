"""The bytes tamsk writes to standard output for the runs the interoperability
tests make: every message is CR LF followed by its text."""

BANNER = ["TAMSK 1.0 - Velmor 1.x Address Book Fixer Utility", "-" * 54]
ADDRESS_PROMPT = "Errors exist in the address book!  Fix it? (y/n): "
GROUP_PROMPT = "Errors exist in group database!  Fix it? (y/n): "


def lines(*texts):
    return "".join("\r\n" + t for t in texts)


def missing_table(name):
    return (lines(*BANNER)
            + lines(f"*** Error: Tamsk cannot find the database {name}.",
                    "\tThis utility must be run in your VELMOR directory!",
                    "\tExample:  If your VELMOR directory is C:\\VELMOR then",
                    "\tchange to that directory and then run this program.",
                    "Shutting Down!")).encode("latin-1")


def clean_run():
    return (lines(*BANNER)
            + lines("Scanning Address Book for duplicate entries:", "\tAddress book okay!",
                    "Scanning Group Database for duplicate entries:", "\tGroup Book Okay!",
                    "Shutting Down!")).encode("latin-1")


def question(prompt, echo):
    """read_answer: a line break, the prompt, the echo of what was typed (none
    after Esc) and a carriage return."""
    return "\r\n" + prompt + echo + "\r"


def duplicates_run(address_pairs, group_pairs, address_echo, group_echo,
                   fixed_users=(), address_deleted=None, fixed_groups=(), group_deleted=None):
    """A run in which both tables have duplicates. fixed_* are the names that
    the repair renumbers (empty when the answer was no), *_deleted the path
    shown after "Deleting " or None."""
    text = lines(*BANNER) + lines("Scanning Address Book for duplicate entries:")
    text += lines(*(f"Duplicate: {a}, {b}" for a, b in address_pairs))
    text += "\r\n" + question(ADDRESS_PROMPT, address_echo)
    text += lines(*(f"\tFixing User: {n}" for n in fixed_users))
    if address_deleted:
        text += lines("Deleting " + address_deleted)
    text += lines("Scanning Group Database for duplicate entries:")
    text += lines(*(f"\tDuplicate: {a}, {b}" for a, b in group_pairs))
    text += question(GROUP_PROMPT, group_echo)
    text += lines(*(f"\tFixing Group: {n}" for n in fixed_groups))
    if group_deleted:
        text += lines("Deleting " + group_deleted)
    text += lines("Shutting Down!")
    return text.encode("latin-1")


def show_difference(expected, actual):
    """A short account of where two outputs part, for a failure message."""
    at = next((i for i, (a, b) in enumerate(zip(expected, actual)) if a != b), min(len(expected), len(actual)))
    return (f"outputs differ at byte {at}:\n  expected ...{expected[max(0, at - 40):at + 60]!r}\n"
            f"  actual   ...{actual[max(0, at - 40):at + 60]!r}")
