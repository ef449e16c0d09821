"""The operator form's printer: the one used last in this browser, else the first connected one,
and a printer that cannot be reached says so in its name."""
import socket

from conftest import free_port, shoot, sign_in_browser
from test_operator_form import add_olga_with_crate, tablet  # noqa: F401


def test_the_form_preselects_a_connected_printer_then_the_one_used_last(start_server, site, dravo_bin, tablet):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait

    listening = socket.socket()
    listening.bind(("127.0.0.1", 0))
    listening.listen(4)
    try:
        devices = {"zebra-off": {"entryPoint": "standalone.zebra.PrinterFactory", "printer": f"127.0.0.1:{free_port()}",
                                 "reconnectDelay": 60},
                   "zebra-on": {"entryPoint": "standalone.zebra.PrinterFactory",
                                "printer": f"127.0.0.1:{listening.getsockname()[1]}"},
                   "zebra-z": {"entryPoint": "standalone.zebra.PrinterFactory",
                               "printer": f"127.0.0.1:{listening.getsockname()[1]}"}}
        server = start_server(extra={"interfaces": {"devices": devices}})
        url = server.wait_listening()[0]
        add_olga_with_crate(site, dravo_bin)
        sign_in_browser(tablet, url, "olga@example.com", "olga-Pass-1", page="/vform?id=crate")

        def choice():
            WebDriverWait(tablet, 60).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#vform-entries input"),
                                            message="the form is built")
            return Select(tablet.find_element(By.ID, "vform-device"))

        # The printers connect in a moment; the one nothing listens for is never offered first.
        WebDriverWait(tablet, 60).until(lambda d: (d.refresh() or True) and choice().first_selected_option.text == "zebra-on",
                                        message="the connected printer is preselected")
        assert [o.text for o in choice().options] == ["zebra-off (not connected)", "zebra-on", "zebra-z"]
        shoot(tablet, "vform-printer-choice")
        # The one printed on last in this browser comes first next time, connected or not.
        tablet.execute_script("localStorage.setItem('vform.device', 'zebra-z')")
        tablet.refresh()
        assert choice().first_selected_option.get_attribute("value") == "zebra-z"
    finally:
        listening.close()
